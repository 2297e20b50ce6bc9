// The system command runner: a command that ends in time gives its output and
// code; one that outlives its limit is ended together with everything it
// started, also when it ignores the polite signal. Whatever a command
// started is gone when run() returns, also what left its session (setsid) or
// lost its parent, whether the command ended by itself or was ended; what
// loses its parent while the command runs is reaped as it ends. Output is
// read as it comes and only its tail is kept, whatever the command prints.

#include "fixture.h"
#include "systemcommandrunner.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <unistd.h>

namespace {

// Starts a process in a session of its own that writes its pid to
// @DIR@/child.pid and sleeps; "@TRAP@" runs first in it. The script waits
// until the pid is written, so that the test always knows it.
const char kRunnerSetsidChild[] =
    "setsid sh -c '@TRAP@ echo $$ > @DIR@/child.tmp && mv @DIR@/child.tmp @DIR@/child.pid; "
    "while :; do sleep 1; done' &\n"
    "while [ ! -s @DIR@/child.pid ]; do sleep 0.01; done\n";

struct RunnerLimitCase {
    const char* name;
    const char* body;  // /bin/sh -c; "@DIR@" becomes a temporary folder
    int limitMs;
    bool finishes;
    int exitCode;         // when it finishes
    const char* output;   // standard output, when it finishes
    bool leavesChildPid;  // wrote @DIR@/script.pid and @DIR@/child.pid
};

QString runnerBody(const char* body, const QString& dir)
{
    QString text = QString::fromUtf8(body);
    text.replace(QStringLiteral("@SETSID_CHILD@"), QString::fromUtf8(kRunnerSetsidChild));
    text.replace(QStringLiteral("@DEAF_SETSID_CHILD@"),
                 QString::fromUtf8(kRunnerSetsidChild).replace("@TRAP@", "trap \"\" TERM;"));
    text.replace(QStringLiteral("@TRAP@"), QString());
    text.replace(QStringLiteral("@DIR@"), dir);
    return text;
}

TEST(RunnerLimitTest, CommandsEndWithEverythingTheyStarted)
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
        {"hangs, child in a session of its own",
         "echo $$ > @DIR@/script.pid\n@SETSID_CHILD@sleep 1000", 200, false, 0, "", true},
        {"ends, child left in a session of its own",
         "echo $$ > @DIR@/script.pid\n@SETSID_CHILD@echo done; exit 0", 20000, true, 0, "done\n",
         true},
        {"ends, child left in the background",
         "echo $$ > @DIR@/script.pid\n"
         "sleep 1000 & echo $! > @DIR@/child.pid; exit 2",
         20000, true, 2, "", true},
        {"ends, orphaned daemon (double fork, setsid)",
         "echo $$ > @DIR@/script.pid\n(@SETSID_CHILD@) ; exit 0", 20000, true, 0, "", true},
        {"ends, child in a session of its own deaf to SIGTERM",
         "echo $$ > @DIR@/script.pid\n@DEAF_SETSID_CHILD@exit 0", 20000, true, 0, "", true},
    };
    for (const RunnerLimitCase& c : cases) {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        SystemCommandRunner runner;
        const CommandResult r = runner.run(QStringLiteral("/bin/sh"),
                                           QStringList {"-c", runnerBody(c.body, dir.path())},
                                           30000, c.limitMs, CommandScope::Owned);
        EXPECT_TRUE(r.started) << c.name;
        EXPECT_EQ(r.finished, c.finishes) << c.name;
        EXPECT_EQ(r.timedOut, !c.finishes) << c.name;
        EXPECT_FALSE(r.interrupted) << c.name;
        if (c.finishes) {
            EXPECT_EQ(r.exitCode, c.exitCode) << c.name;
            EXPECT_EQ(r.exitStatus, QProcess::NormalExit) << c.name;
            EXPECT_EQ(QString::fromUtf8(r.standardOutput), QString::fromUtf8(c.output)) << c.name;
        }
        if (c.leavesChildPid) {
            const qint64 script = readPidFile(dir.path() + "/script.pid");
            const qint64 child = readPidFile(dir.path() + "/child.pid");
            // Gone when run() returns, before its caller goes on.
            EXPECT_TRUE(processGone(script, 0)) << c.name << " script " << script;
            EXPECT_TRUE(processGone(child, 0)) << c.name << " child " << child;
        }
    }
}

TEST(RunnerLimitTest, ProgramsThatCannotStartAreReported)
{
    SystemCommandRunner runner;
    const CommandResult missing =
        runner.run(QStringLiteral("/nonexistent/program"), {}, 30000, -1, CommandScope::Owned);
    EXPECT_FALSE(missing.started);
    EXPECT_TRUE(missing.errorString.contains("No such file")) << missing.errorString.toStdString();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString notExecutable = dir.path() + "/plain.sh";
    QFile f(notExecutable);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\nexit 0\n");
    f.close();
    const CommandResult refused = runner.run(notExecutable, {}, 30000, -1, CommandScope::Owned);
    EXPECT_FALSE(refused.started);
    // A program found on the search path, killed by a signal.
    const CommandResult crashed =
        runner.run(QStringLiteral("sh"), {"-c", "kill -9 $$"}, 30000, -1, CommandScope::Owned);
    EXPECT_TRUE(crashed.finished);
    EXPECT_EQ(crashed.exitStatus, QProcess::CrashExit);
    EXPECT_EQ(crashed.exitCode, 9);
}

// Zombies below this process (anywhere in its tree), from /proc.
int runnerZombiesBelowSelf()
{
    struct Entry {
        qint64 parent;
        char state;
    };
    std::map<qint64, Entry> all;
    const QStringList names = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& name : names) {
        bool isPid = false;
        const qint64 pid = name.toLongLong(&isPid);
        if (!isPid)
            continue;
        QFile stat("/proc/" + name + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const int close = line.lastIndexOf(')');
        if (close < 0)
            continue;
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() < 2 || fields[0].isEmpty())
            continue;
        all[pid] = {fields[1].toLongLong(), fields[0][0]};
    }
    const qint64 self = ::getpid();
    int zombies = 0;
    for (const auto& [pid, entry] : all) {
        if (entry.state != 'Z')
            continue;
        // Walk up; a chain that reaches this process is below it.
        qint64 up = entry.parent;
        for (int depth = 0; depth < 64 && up > 1 && up != self; ++depth) {
            const auto it = all.find(up);
            up = it == all.end() ? 0 : it->second.parent;
        }
        zombies += up == self && pid != self;
    }
    return zombies;
}

// A command that orphans many short-lived processes and then runs on: each
// is reaped as it ends, so the zombies below the program stay few while the
// command runs (without that, one a process until the command's end).
TEST(RunnerReapTest, OrphansAreReapedWhileTheCommandRuns)
{
    constexpr int kOrphans = 400;
    constexpr int kBound = 40;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString marker = dir.path() + "/orphaned";
    const QString body = QStringLiteral("i=0; while [ $i -lt %1 ]; do (sleep 0.01 &); i=$((i+1)); "
                                        "done; touch '%2'; sleep 1")
                             .arg(kOrphans)
                             .arg(marker);
    const int before = runnerZombiesBelowSelf();
    std::atomic<bool> done {false};
    std::atomic<int> most {0};
    std::atomic<int> afterMarker {-1};
    std::thread watcher([&] {
        while (!done) {
            const int now = runnerZombiesBelowSelf() - before;
            if (now > most)
                most = now;
            if (afterMarker < 0 && QFile::exists(marker)) {
                // Every orphan has been started and most have ended.
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                afterMarker = runnerZombiesBelowSelf() - before;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    SystemCommandRunner runner;
    const CommandResult r = runner.run(QStringLiteral("/bin/sh"), {"-c", body}, 30000, 60000,
                                       CommandScope::Owned);
    done = true;
    watcher.join();
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_GE(afterMarker, 0) << "the command never orphaned its processes";
    EXPECT_LE(afterMarker, kBound);
    EXPECT_LE(most, kBound);
    // Nothing is left once run() has returned.
    EXPECT_LE(runnerZombiesBelowSelf() - before, 0);
}

// Resident memory of this process now, and its peak since the last reset,
// in kB (from /proc/self/status).
qint64 runnerStatusKb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(static_cast<int>(qstrlen(field)))
                .trimmed()
                .split(' ')
                .value(0)
                .toLongLong();
    return -1;
}

// Resets the peak resident size to the current one (Linux 4.0 on).
bool runnerResetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

struct RunnerOutputCase {
    const char* name;
    const char* command;   // /bin/sh -c
    qint64 outBytes;       // printed on standard output in all
    QByteArray outPeriod;  // the output repeats it (empty: see outEnd)
    QByteArray outEnd;     // the output ends with it
    qint64 errBytes;       // printed on standard error
};

// What a command prints is read while it runs and only its tail is kept:
// the process never holds the whole output, however it is cut into lines.
TEST(RunnerOutputTest, OnlyTheTailOfTheOutputIsKept)
{
    const qint64 tail = SystemCommandRunner::kOutputTailBytes;
    const RunnerOutputCase cases[] = {
        {"100 MB in one line", "head -c 100000000 /dev/zero | tr '\\0' x; printf END", 100000003,
         QByteArray(), QByteArray(int(tail) - 3, 'x') + "END", 0},
        {"100 MB in lines of 10000 bytes",
         "yes \"$(head -c 9999 /dev/zero | tr '\\0' l)\" | head -c 100000000", 100000000,
         QByteArray(9999, 'l') + "\n", QByteArray(), 0},
        {"100 MB in 50 million short lines", "yes | head -c 100000000", 100000000, "y\n",
         QByteArray(), 0},
        {"50 MB on standard error", "echo out; head -c 50000000 /dev/zero >&2", 4, QByteArray(),
         "out\n", 50000000},
        {"small output whole", "printf 'a\\nb'", 3, QByteArray(), "a\nb", 0},
    };
    for (const RunnerOutputCase& c : cases) {
        const qint64 rssBefore = runnerStatusKb("VmRSS:");
        const bool peakReset = runnerResetPeak();
        SystemCommandRunner runner;
        const CommandResult r = runner.run(QStringLiteral("/bin/sh"), {"-c", c.command}, 30000,
                                           60000, CommandScope::Owned);
        const qint64 peak = runnerStatusKb("VmHWM:");
        ASSERT_TRUE(r.finished) << c.name;
        EXPECT_EQ(r.exitCode, 0) << c.name;
        EXPECT_EQ(r.standardOutput.size() + r.standardOutputLeftOut, c.outBytes) << c.name;
        EXPECT_EQ(r.standardOutput.size(), qMin(c.outBytes, tail)) << c.name;
        EXPECT_EQ(r.standardError.size() + r.standardErrorLeftOut, c.errBytes) << c.name;
        EXPECT_EQ(r.standardError.size(), qMin(c.errBytes, tail)) << c.name;
        if (!c.outPeriod.isEmpty()) {
            // The stream is whole periods: its last `tail` bytes are known.
            QByteArray expected;
            while (expected.size() < tail)
                expected += c.outPeriod;
            EXPECT_TRUE(r.standardOutput == expected.right(int(tail))) << c.name;
        } else {
            EXPECT_TRUE(r.standardOutput == c.outEnd) << c.name;
        }
        // Twice the tails, the read buffer and what a run allocates besides
        // stay far below this; the whole output (50 to 100 MB) does not.
        if (peakReset && rssBefore > 0 && peak > 0) {
            EXPECT_LT(peak - rssBefore, 24 * 1024)
                << c.name << ": peak grew by " << peak - rssBefore << " kB";
        }
    }
}

}  // namespace
