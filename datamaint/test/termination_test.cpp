// The program itself ended from outside, as a shutdown, a supervisor or a
// terminal does: SIGTERM and SIGINT end the running medium script and
// everything it started before the program ends (by the same signal, without
// a reboot); SIGKILL takes the script with it. The real program runs against
// the fixture's root, with a fake reboot command in it.

#include "fixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <csignal>
#include <sys/wait.h>

namespace {

struct TerminationCase {
    const char* name;
    int signo;
    bool duringScript;  // else during the countdown after a failed script
    bool childEndsToo;  // the script's child in a session of its own
};

class TerminationTest : public MediumTest {
protected:
    void SetUp() override
    {
        MediumTest::SetUp();
        writeFile(root() + "/sbin/reboot", "#!/bin/sh\ntouch \"$(dirname \"$0\")/../rebooted\"\n");
        QFile::setPermissions(root() + "/sbin/reboot",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Runs the event loop until `done` or `timeoutMs`, collecting the
    // program's output.
    bool waitFor(QProcess* program, QByteArray* output, const std::function<bool()>& done,
                 int timeoutMs)
    {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < timeoutMs) {
            program->waitForReadyRead(20);
            *output += program->readAll();
            if (program->state() == QProcess::NotRunning)
                break;
        }
        return done();
    }
};

TEST_F(TerminationTest, TheProgramEndsItsScriptWhenItIsEnded)
{
    const TerminationCase cases[] = {
        {"SIGTERM during the script", SIGTERM, true, true},
        {"SIGINT during the script", SIGINT, true, true},
        {"SIGKILL during the script", SIGKILL, true, false},
        {"SIGTERM during the countdown", SIGTERM, false, false},
    };
    const QString scriptPid = root() + "/script.pid";
    const QString childPid = root() + "/child.pid";
    for (const TerminationCase& c : cases) {
        QFile::remove(scriptPid);
        QFile::remove(childPid);
        QFile::remove(root() + "/rebooted");
        if (c.duringScript) {
            writeScript("backup_script.sh", "#!/bin/sh\n"
                                            "echo $$ > \"@ROOT@/script.pid\"\n"
                                            "setsid sh -c 'echo $$ > \"@ROOT@/child.tmp\" && "
                                            "mv \"@ROOT@/child.tmp\" \"@ROOT@/child.pid\"; "
                                            "while :; do sleep 1; done' &\n"
                                            // Short sleeps: what a program
                                            // killed outright leaves behind
                                            // ends within a second.
                                            "while :; do sleep 1; done\n");
        } else {
            writeScript("backup_script.sh", "#!/bin/sh\nexit 3\n");
        }
        QProcess program;
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(QStringLiteral(DATAMAINT_PROGRAM), {"--root", root(), "-c", "1"});
        ASSERT_TRUE(program.waitForStarted(10000)) << c.name;
        QByteArray output;
        const bool ready =
            c.duringScript
                ? waitFor(
                      &program, &output,
                      [&] { return readPidFile(childPid) > 0 && readPidFile(scriptPid) > 0; },
                      30000)
                : waitFor(
                      &program, &output, [&] { return output.contains("rebootCount  4"); }, 30000);
        ASSERT_TRUE(ready) << c.name << "\n" << output.toStdString();
        const qint64 script = readPidFile(scriptPid);
        const qint64 child = readPidFile(childPid);
        ASSERT_EQ(::kill(static_cast<pid_t>(program.processId()), c.signo), 0) << c.name;
        ASSERT_TRUE(program.waitForFinished(20000)) << c.name;
        output += program.readAll();
        EXPECT_EQ(program.exitStatus(), QProcess::CrashExit) << c.name << "\n"
                                                             << output.toStdString();
        EXPECT_EQ(program.exitCode(), c.signo) << c.name;
        EXPECT_FALSE(QFileInfo::exists(root() + "/rebooted")) << c.name;
        if (c.duringScript) {
            // Ended before the program was gone; by the parent-death signal
            // when the program is killed outright.
            EXPECT_TRUE(processGone(script, c.signo == SIGKILL ? 3000 : 0))
                << c.name << " script " << script;
        }
        if (c.childEndsToo) {
            EXPECT_TRUE(processGone(child, 0)) << c.name << " child " << child;
        } else if (child > 0) {
            // Left behind by a program killed outright: not this test's
            // subject, so it is ended here.
            ::kill(static_cast<pid_t>(child), SIGKILL);
            processGone(child, 3000);
            ::waitpid(static_cast<pid_t>(child), nullptr, WNOHANG);
        }
    }
}

}  // namespace
