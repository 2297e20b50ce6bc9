// The system command runner's time limit: a command that ends in time gives
// its output and code; one that outlives its limit is ended together with
// the children it started, also when it ignores the polite signal.

#include "fixture.h"
#include "systemcommandrunner.h"

#include <QTemporaryDir>

namespace {

struct RunnerLimitCase {
    const char* name;
    const char* body;  // /bin/sh -c; "@DIR@" becomes a temporary folder
    int limitMs;
    bool finishes;
    int exitCode;         // when it finishes
    const char* output;   // standard output, when it finishes
    bool leavesChildPid;  // wrote @DIR@/child.pid
};

TEST(RunnerLimitTest, CommandsEndWithinTheirLimitWithTheirChildren)
{
    const RunnerLimitCase cases[] = {
        {"ends in time", "echo hi; exit 4", 20000, true, 4, "hi\n", false},
        {"no limit", "echo no limit", -1, true, 0, "no limit\n", false},
        {"sleeps on with a child",
         "echo $$ > @DIR@/script.pid; sleep 1000 & echo $! > @DIR@/child.pid; sleep 1000", 200,
         false, 0, "", true},
        {"ignores SIGTERM",
         "trap '' TERM; echo $$ > @DIR@/script.pid; sleep 1000 & echo $! > @DIR@/child.pid; wait",
         200, false, 0, "", true},
        {"grandchild in the background",
         "echo $$ > @DIR@/script.pid; sh -c 'sleep 1000 & echo $! > @DIR@/child.pid; wait' & wait",
         200, false, 0, "", true},
    };
    for (const RunnerLimitCase& c : cases) {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        QString body = QString::fromUtf8(c.body);
        body.replace(QStringLiteral("@DIR@"), dir.path());
        SystemCommandRunner runner;
        const CommandResult r =
            runner.run(QStringLiteral("/bin/sh"), QStringList {"-c", body}, 30000, c.limitMs);
        EXPECT_TRUE(r.started) << c.name;
        EXPECT_EQ(r.finished, c.finishes) << c.name;
        EXPECT_EQ(r.timedOut, !c.finishes) << c.name;
        if (c.finishes) {
            EXPECT_EQ(r.exitCode, c.exitCode) << c.name;
            EXPECT_EQ(r.exitStatus, QProcess::NormalExit) << c.name;
            EXPECT_EQ(QString::fromUtf8(r.standardOutput), QString::fromUtf8(c.output)) << c.name;
        }
        if (c.leavesChildPid) {
            const qint64 script = readPidFile(dir.path() + "/script.pid");
            const qint64 child = readPidFile(dir.path() + "/child.pid");
            EXPECT_TRUE(processGone(script, 3000)) << c.name << " script " << script;
            EXPECT_TRUE(processGone(child, 3000)) << c.name << " child " << child;
        }
    }
}

}  // namespace
