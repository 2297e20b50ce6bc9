// The program itself ended from outside, as a shutdown, a supervisor, a
// terminal or a hang-up does: SIGTERM, SIGINT, SIGHUP and SIGQUIT end the
// running medium script and everything it started before the program ends
// (by the same signal, without a reboot); SIGKILL takes the script with it,
// and what the script started is ended by the script's guard. The real
// program runs against the fixture's root, with a fake reboot command in it.

#include "fixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <csignal>
#include <memory>
#include <sys/wait.h>
#include <vector>

namespace {

// Sends `signo` to the program only while it runs: a pid of 0 (a program
// that already ended) would signal the test's own process group.
bool terminationSignal(QProcess* program, int signo)
{
    const qint64 pid = program->processId();
    return program->state() == QProcess::Running && pid > 0 &&
           ::kill(static_cast<pid_t>(pid), signo) == 0;
}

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
        {"SIGKILL during the script", SIGKILL, true, true},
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
        ASSERT_TRUE(terminationSignal(&program, c.signo)) << c.name;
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
            // A program killed outright leaves it to the script's guard.
            EXPECT_TRUE(processGone(child, c.signo == SIGKILL ? 5000 : 0))
                << c.name << " child " << child;
        }
        if (child > 0 && !processGone(child, 0)) {
            ::kill(static_cast<pid_t>(child), SIGKILL);
            processGone(child, 3000);
            ::waitpid(static_cast<pid_t>(child), nullptr, WNOHANG);
        }
    }
}

// Every kind of child a script can leave: in a session of its own, orphaned
// by a double fork, under nohup, deaf to the polite signals, and a deaf
// daemon (setsid and a double fork). Each writes its pid; then the script
// says it is ready and runs on.
const char kTerminationKindsScript[] =
    "#!/bin/sh\n"
    "C=\"@ROOT@/child.sh\"\n"
    "setsid \"$C\" setsid &\n"
    "( \"$C\" double & )\n"
    "nohup \"$C\" nohup > /dev/null 2>&1 &\n"
    "\"$C\" deaf deaf &\n"
    "setsid sh -c \"( '$C' deafdaemon deaf & )\" &\n"
    "for n in setsid double nohup deaf deafdaemon; do\n"
    "  while [ ! -s \"@ROOT@/$n.pid\" ]; do sleep 0.05; done\n"
    "done\n"
    "touch \"@ROOT@/ready\"\n"
    "while :; do sleep 1; done\n";

const char kTerminationKindsChild[] =
    "#!/bin/sh\n"
    "[ \"$2\" = deaf ] && trap '' TERM INT HUP QUIT\n"
    "D=$(dirname \"$0\")\n"
    "echo $$ > \"$D/$1.tmp\" && mv \"$D/$1.tmp\" \"$D/$1.pid\"\n"
    "while :; do sleep 1; done\n";

struct TerminationPage {
    const char* name;
    const char* control;
    const char* script;
};

// Pids of the live (not zombie) processes whose environment holds `entry`
// ("NAME=value").
QList<qint64> terminationProcessesWith(const QByteArray& entry)
{
    QList<qint64> found;
    const QStringList names = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& name : names) {
        bool isPid = false;
        const qint64 pid = name.toLongLong(&isPid);
        if (!isPid || processGone(pid, 0))
            continue;
        QFile environ("/proc/" + name + "/environ");
        if (!environ.open(QIODevice::ReadOnly))
            continue;
        if (environ.readAll().split('\0').contains(entry))
            found.append(pid);
    }
    return found;
}

// SIGHUP and SIGQUIT at their default action while it lives.
class TerminationDefaultSignals {
public:
    TerminationDefaultSignals()
    {
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        ::sigaction(SIGHUP, &fallback, &mHup);
        ::sigaction(SIGQUIT, &fallback, &mQuit);
    }
    ~TerminationDefaultSignals()
    {
        ::sigaction(SIGHUP, &mHup, nullptr);
        ::sigaction(SIGQUIT, &mQuit, nullptr);
    }
    TerminationDefaultSignals(const TerminationDefaultSignals&) = delete;
    TerminationDefaultSignals& operator=(const TerminationDefaultSignals&) = delete;

private:
    struct sigaction mHup {};
    struct sigaction mQuit {};
};

// One program of the table: its root, its process and what it printed.
struct TerminationRun {
    QString name;
    int signo = 0;
    std::unique_ptr<QTemporaryDir> root;
    std::unique_ptr<QProcess> program;
    QByteArray output;
    QByteArray marker;  // "DATAMAINT_TEST_CASE=<root>", in the environment of all it starts
    QList<qint64> seen;
    bool ended = false;
    QList<qint64> left;  // live processes of the case as the program ended
};

TEST_F(TerminationTest, NothingOfTheScriptRemainsAfterTheProgramIsEnded)
{
    const TerminationPage pages[] = {
        {"backup", "1", "backup_script.sh"},
        {"restore", "2", "recover_script.sh"},
        {"upgrade", "3", "upgrade_script.sh"},
    };
    const struct {
        const char* name;
        int signo;
    } endings[] = {
        {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP},
        {"SIGQUIT", SIGQUIT}, {"SIGKILL", SIGKILL},
    };
    // The program must not inherit SIGHUP or SIGQUIT ignored from the test.
    const TerminationDefaultSignals defaults;

    // The five signals of a page run side by side.
    for (const TerminationPage& page : pages) {
        std::vector<TerminationRun> runs;
        for (const auto& sig : endings) {
            TerminationRun run;
            run.name = QString::fromLatin1(page.name) + " " + sig.name;
            run.signo = sig.signo;
            run.root = std::make_unique<QTemporaryDir>();
            ASSERT_TRUE(run.root->isValid());
            const QString r = run.root->path();
            const QString medium = r + "/mnt/usb/sda1";
            writeFile(r + "/proc/mounts", "/dev/sda1 /mnt/usb/sda1 vfat rw 0 0\n");
            writeFile(r + "/etc/version.cfg", "V1.0\n");
            // A valid backup for the restore page, a newer package for the
            // upgrade page; the backup page needs nothing.
            const QByteArray data = "data";
            const QByteArray digest =
                QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
            const QString backup = medium + "/run/data/data-SN123/data-SN123-20250101000000-1";
            writeFile(backup + ".tar", data);
            writeFile(backup + ".md5", digest + "\n");
            writeFile(medium + "/run/upgrade/update-V2.0.tar", data);
            writeFile(medium + "/run/upgrade/update-V2.0.tar.md5", digest + "\n");
            QString script = QString::fromLatin1(kTerminationKindsScript);
            script.replace(QStringLiteral("@ROOT@"), r);
            writeFile(medium + "/run/" + page.script, script.toUtf8());
            writeFile(r + "/child.sh", kTerminationKindsChild);
            writeFile(r + "/sbin/reboot", "#!/bin/sh\ntouch \"$(dirname \"$0\")/../rebooted\"\n");
            for (const QString& exe : {medium + "/run/" + page.script, r + "/child.sh",
                                       r + "/sbin/reboot"})
                QFile::setPermissions(exe, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

            run.marker = "DATAMAINT_TEST_CASE=" + QFile::encodeName(r);
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("DATAMAINT_TEST_CASE"), r);
            env.insert(QStringLiteral("snum"), QStringLiteral("SN123"));
            run.program = std::make_unique<QProcess>();
            run.program->setProcessEnvironment(env);
            run.program->setProcessChannelMode(QProcess::MergedChannels);
            run.program->start(QStringLiteral(DATAMAINT_PROGRAM),
                               {"--root", r, "-c", page.control});
            runs.push_back(std::move(run));
        }
        for (TerminationRun& run : runs)
            ASSERT_TRUE(run.program->waitForStarted(10000)) << run.name.toStdString();
        for (TerminationRun& run : runs) {
            const QString ready = run.root->path() + "/ready";
            ASSERT_TRUE(waitFor(
                run.program.get(), &run.output, [&] { return QFileInfo::exists(ready); }, 30000))
                << run.name.toStdString() << "\n"
                << run.output.toStdString();
        }
        for (TerminationRun& run : runs) {
            run.seen = terminationProcessesWith(run.marker);
            // The program, the guard, the script, five children (and sleeps).
            EXPECT_GE(run.seen.size(), 8) << run.name.toStdString();
            ASSERT_TRUE(terminationSignal(run.program.get(), run.signo))
                << run.name.toStdString();
        }
        // What is left is taken as each program ends: the signals it
        // handles must leave nothing by then.
        QElapsedTimer clock;
        clock.start();
        for (bool waiting = true; waiting && clock.elapsed() < 20000;) {
            waiting = false;
            for (TerminationRun& run : runs) {
                if (run.ended)
                    continue;
                if (run.program->waitForFinished(10)) {
                    run.ended = true;
                    run.left = terminationProcessesWith(run.marker);
                } else {
                    waiting = true;
                }
            }
        }
        for (TerminationRun& run : runs) {
            const std::string name = run.name.toStdString();
            ASSERT_TRUE(run.ended) << name;
            run.output += run.program->readAll();
            EXPECT_EQ(run.program->exitStatus(), QProcess::CrashExit) << name;
            EXPECT_EQ(run.program->exitCode(), run.signo) << name << "\n"
                                                          << run.output.toStdString();
            EXPECT_FALSE(QFileInfo::exists(run.root->path() + "/rebooted")) << name;
            // A signal the program handles: all is gone before it ends.
            // SIGKILL: the guard ends it all within its grace time.
            QList<qint64> left = run.left;
            if (run.signo == SIGKILL) {
                QElapsedTimer t;
                t.start();
                while (!left.isEmpty() && t.elapsed() < 8000) {
                    QTest::qWait(50);
                    left = terminationProcessesWith(run.marker);
                }
            }
            EXPECT_TRUE(left.isEmpty()) << name << ": " << left.size() << " processes left";
            for (const qint64 pid : left)
                ::kill(static_cast<pid_t>(pid), SIGKILL);
            // A guard that outlived the program may have come to this process.
            for (const qint64 pid : run.seen)
                ::waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG);
        }
    }
}

// Started with SIGHUP ignored (nohup), the program keeps ignoring it: a
// hang-up leaves the program and its script running; SIGTERM still ends
// them.
TEST_F(TerminationTest, AHangUpIgnoredAtStartStaysIgnored)
{
    const QString scriptPid = root() + "/script.pid";
    writeScript("backup_script.sh", "#!/bin/sh\n"
                                    "echo $$ > \"@ROOT@/script.tmp\" && "
                                    "mv \"@ROOT@/script.tmp\" \"@ROOT@/script.pid\"\n"
                                    "while :; do sleep 1; done\n");
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction previous {};
    ::sigaction(SIGHUP, &ignore, &previous);
    QProcess program;
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(DATAMAINT_PROGRAM), {"--root", root(), "-c", "1"});
    const bool started = program.waitForStarted(10000);
    ::sigaction(SIGHUP, &previous, nullptr);
    ASSERT_TRUE(started);
    QByteArray output;
    ASSERT_TRUE(waitFor(
        &program, &output, [&] { return readPidFile(scriptPid) > 0; }, 30000))
        << output.toStdString();
    const qint64 script = readPidFile(scriptPid);
    ASSERT_TRUE(terminationSignal(&program, SIGHUP));
    EXPECT_FALSE(program.waitForFinished(1000)) << output.toStdString();
    EXPECT_FALSE(processGone(script, 0));
    ASSERT_TRUE(terminationSignal(&program, SIGTERM));
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(program.exitCode(), SIGTERM);
    EXPECT_TRUE(processGone(script, 0));
}

}  // namespace
