// The daemon stopped and started again, by SIGTERM and by SIGKILL, while a
// second process plays the display application: it stays attached to the
// block and keeps taking the semaphore and the segment lock. Every restart
// must leave it running against the same semaphores, and once every process
// is gone each semaphore must read 1 again (nothing held, nothing lost).
// The same holds when the display application comes up first and is
// restarted under the daemon, and no count ever exceeds 1. A display
// application frozen while it holds a lock is a stalled heartbeat: feeding
// stops after the stall time, and SIGTERM still ends the daemon at once.

#include "sharedipc.h"
#include "pvmtestenv.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <algorithm>
#include <csignal>
#include <functional>
#include <string>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>

#ifndef PVMCTL_EXECUTABLE
#error "PVMCTL_EXECUTABLE must name the built daemon"
#endif
#ifndef PVMCTL_SHM_PEER
#error "PVMCTL_SHM_PEER must name the stand-in display application"
#endif

namespace {
struct SemaphoreId {
    ino_t inode = 0;  // of the key file
    int id = -1;      // kernel semaphore
    bool operator==(const SemaphoreId& o) const { return inode == o.inode && id == o.id; }
};

SemaphoreId semaphoreOf(const QString& key)
{
    SemaphoreId s;
    const QByteArray file = QFile::encodeName(systemSemaphoreKeyFile(key));
    struct stat st {};
    if (::stat(file.constData(), &st) != 0)
        return s;
    s.inode = st.st_ino;
    const key_t k = ::ftok(file.constData(), 'Q');
    if (k != -1)
        s.id = ::semget(k, 1, 0);
    return s;
}

int semaphoreValue(const SemaphoreId& s)
{
    return s.id == -1 ? -1 : ::semctl(s.id, 0, GETVAL);
}

// One stand-in display application and what it printed last.
struct RestartStandIn {
    QProcess proc;
    QByteArray out;
    long turns = 0, clears = 0;

    bool start(const QString& shmKey, const QString& semKey, const char* holdMs)
    {
        proc.start(PVMCTL_SHM_PEER, {shmKey, semKey, QString::fromLatin1(holdMs)});
        return proc.waitForStarted(5000);
    }
    pid_t pid() const { return static_cast<pid_t>(proc.processId()); }
    // Reads its last "turns <n> clears <m>" line.
    void read()
    {
        out += proc.readAllStandardOutput();
        static const QRegularExpression line(QStringLiteral("turns (\\d+) clears (\\d+)\\n$"));
        const int from = out.lastIndexOf("turns", out.size() - 2);
        if (from < 0)
            return;
        const QRegularExpressionMatch m = line.match(QString::fromLatin1(out.mid(from)));
        if (m.hasMatch()) {
            turns = m.captured(1).toLong();
            clears = m.captured(2).toLong();
        }
        if (out.size() > 4096)
            out = out.mid(out.size() - 256);
    }
    // SIGTERM: it closes as an application does, its Qt objects tearing down.
    bool close()
    {
        ::kill(pid(), SIGTERM);
        return proc.waitForFinished(5000) && proc.exitStatus() == QProcess::NormalExit && proc.exitCode() == 0;
    }
    void kill()
    {
        if (proc.state() == QProcess::NotRunning)
            return;
        ::kill(pid(), SIGKILL);
        proc.waitForFinished(5000);
    }
};

// Both semaphores' ids and key files, as a display application finds them.
struct RestartIpcIds {
    SemaphoreId exchange, lock;
    bool operator==(const RestartIpcIds& o) const { return exchange == o.exchange && lock == o.lock; }
    bool complete() const { return exchange.id != -1 && lock.id != -1; }
};
}  // namespace

class RestartTest : public PvmDaemonTest {
protected:
    void SetUp() override
    {
        PvmDaemonTest::SetUp();
        writeFile("/lsan.supp",
                  "leak:libqoffscreen.so\nleak:QScreen::QScreen\nleak:QPlatformScreen::QPlatformScreen\n"
                  "leak:QWindowSystemInterface::handleScreenAdded\nleak:ExternalRefCountData::getAndRef\n"
                  "leak:QObject::QObject\n");
        iface = virtualCanInterface(2);
    }

    // leakCheck false: without the sanitizer's leak scan at exit (over half
    // a second of its own), for a test that times the daemon's stop.
    std::unique_ptr<QProcess> startDaemon(int n, bool leakCheck = true)
    {
        auto daemon = std::make_unique<QProcess>();
        daemon->setStandardOutputFile(root() + QStringLiteral("/daemon%1.out").arg(n));
        daemon->setStandardErrorFile(root() + QStringLiteral("/daemon%1.err").arg(n));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("LSAN_OPTIONS", "suppressions=" + root() + "/lsan.supp");
        if (!leakCheck)
            env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
        daemon->setProcessEnvironment(env);
        daemon->start(PVMCTL_EXECUTABLE, {"--root", root(), "--can-plugin", "virtualcan", "--can-interface", iface,
                                          "--shm-key", shmKey, "--sem-key", semKey, "--command-log",
                                          root() + "/commands.log"});
        return daemon;
    }

    // The peer's last "turns <n> clears <m>" line.
    void readPeer()
    {
        peerOut += peer.readAllStandardOutput();
        static const QRegularExpression line(QStringLiteral("turns (\\d+) clears (\\d+)\\n$"));
        const int from = peerOut.lastIndexOf("turns", peerOut.size() - 2);
        if (from < 0)
            return;
        const QRegularExpressionMatch m = line.match(QString::fromLatin1(peerOut.mid(from)));
        if (m.hasMatch()) {
            turns = m.captured(1).toLong();
            clears = m.captured(2).toLong();
        }
        if (peerOut.size() > 4096)
            peerOut = peerOut.mid(peerOut.size() - 256);
    }

    // Runs the event loop until pred holds, reading the peer at every look.
    // Fails (with what) when the peer's turns stand still for kStillMs: a
    // peer kept out of its semaphores, whose turns stop for good, while a
    // slowed one still takes a turn now and then. kHangMs * 4 bounds the
    // whole wait, for a daemon that never gets to its first exchange.
    ::testing::AssertionResult waitPeerProgressing(const std::function<bool()>& pred, const std::string& what)
    {
        // Over a thousand times the peer's turn on an idle machine.
        const qint64 kStillMs = 15000;
        QElapsedTimer total, still;
        total.start();
        still.start();
        long lastTurns = turns;
        for (;;) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            readPeer();
            if (pred())
                return ::testing::AssertionSuccess();
            if (turns != lastTurns) {
                lastTurns = turns;
                still.restart();
            }
            if (peer.state() == QProcess::NotRunning)
                return ::testing::AssertionFailure() << what << ": peer ended at turn " << turns
                                                     << ": " << peerOut.right(200).constData()
                                                     << peer.readAllStandardError().constData();
            if (still.elapsed() > kStillMs) {
                // What the peer printed while this process did not run.
                peer.waitForReadyRead(0);
                readPeer();
                if (pred())
                    return ::testing::AssertionSuccess();
                if (turns == lastTurns)
                    return ::testing::AssertionFailure()
                           << what << ": peer stuck at turn " << turns << " for "
                           << still.elapsed() << " ms (clears " << clears << ")";
                lastTurns = turns;
                still.restart();
            }
            if (total.elapsed() > 4 * kHangMs)
                return ::testing::AssertionFailure()
                       << what << ": no clear after " << total.elapsed()
                       << " ms, though the peer went on taking turns (turn " << turns << ")";
            QTest::qWait(2);
        }
    }

    RestartIpcIds ids()
    {
        sampleValues();
        return RestartIpcIds{semaphoreOf(semKey), semaphoreOf(shmKey)};
    }
    // Notes the highest count either semaphore shows.
    void sampleValues()
    {
        for (const QString& k : {semKey, shmKey})
            highestValue = std::max(highestValue, semaphoreValue(semaphoreOf(k)));
    }
    // waitFor() that also samples both counts at every look.
    bool waitSampling(const std::function<bool()>& pred, int ms)
    {
        return waitFor([&] { sampleValues(); return pred(); }, ms);
    }
    int feeds() const { return readFile("/dev/watchdog").size(); }
    // The stand-in holds the segment lock: the last to change it, and it reads 0.
    bool holdsLock(const RestartStandIn& s)
    {
        const SemaphoreId lock = semaphoreOf(shmKey);
        return lock.id != -1 && ::semctl(lock.id, 0, GETPID) == s.pid() && semaphoreValue(lock) == 0;
    }
    void stopDaemon(QProcess* daemon, int sig, const char* what)
    {
        ::kill(static_cast<pid_t>(daemon->processId()), sig);
        ASSERT_TRUE(daemon->waitForFinished(10000)) << what << ": daemon did not stop";
        if (sig == SIGTERM) {
            EXPECT_EQ(daemon->exitStatus(), QProcess::NormalExit) << what;
            EXPECT_EQ(daemon->exitCode(), 0) << what;
        }
    }

    int highestValue = -1;
    QString iface;
    QProcess peer;
    QByteArray peerOut;
    long turns = 0, clears = 0;
};

TEST_F(RestartTest, PeerKeepsItsSemaphoresAcrossRestarts)
{
    int started = 0;
    std::unique_ptr<QProcess> daemon = startDaemon(started++);
    ASSERT_TRUE(daemon->waitForStarted(5000));

    // The peer attaches once the block exists and holds the semaphore most
    // of the time, so that restarts fall on its holds and waits.
    peer.start(PVMCTL_SHM_PEER, {shmKey, semKey, "10"});
    ASSERT_TRUE(peer.waitForStarted(5000));
    ASSERT_TRUE(waitFor([&] { readPeer(); return clears >= 1 || turns >= 100; }, 10000))
        << "peer made no turns: " << readFile("/daemon0.err").constData();
    const SemaphoreId exchangeSem = semaphoreOf(semKey);
    const SemaphoreId lockSem = semaphoreOf(shmKey);
    ASSERT_NE(exchangeSem.id, -1);
    ASSERT_NE(lockSem.id, -1);

    struct Kind {
        int signal;
        const char* name;
    };
    for (const Kind kind : {Kind{SIGTERM, "SIGTERM"}, Kind{SIGKILL, "SIGKILL"}}) {
        for (int i = 0; i < 20; ++i) {
            readPeer();
            const long clearsBefore = clears;
            ::kill(static_cast<pid_t>(daemon->processId()), kind.signal);
            ASSERT_TRUE(daemon->waitForFinished(10000)) << kind.name << " restart " << i << ": daemon did not stop";
            if (kind.signal == SIGTERM) {
                EXPECT_EQ(daemon->exitStatus(), QProcess::NormalExit) << kind.name << " restart " << i;
                EXPECT_EQ(daemon->exitCode(), 0) << kind.name << " restart " << i;
            }
            daemon = startDaemon(started++);
            ASSERT_TRUE(daemon->waitForStarted(5000));
            // The new daemon's first exchange clears the block, and the
            // peer, still taking turns, sees it. A busy machine only slows
            // the peer and the daemon's start; a peer shut out of its
            // semaphores makes no turn at all.
            const std::string what = std::string(kind.name) + " restart " + std::to_string(i);
            ASSERT_TRUE(waitPeerProgressing([&] { return clears > clearsBefore; }, what));
            EXPECT_TRUE(semaphoreOf(semKey) == exchangeSem) << kind.name << " restart " << i;
            EXPECT_TRUE(semaphoreOf(shmKey) == lockSem) << kind.name << " restart " << i;
        }
    }

    // Everyone gone, the peer killed in whatever state: both semaphores are
    // free again and nothing was counted twice.
    ::kill(static_cast<pid_t>(daemon->processId()), SIGTERM);
    ASSERT_TRUE(daemon->waitForFinished(10000));
    ::kill(static_cast<pid_t>(peer.processId()), SIGKILL);
    ASSERT_TRUE(peer.waitForFinished(10000));
    EXPECT_EQ(semaphoreValue(exchangeSem), 1);
    EXPECT_EQ(semaphoreValue(lockSem), 1);
}

TEST_F(RestartTest, ApplicationStartedFirstAndRestartedKeepsTheSemaphores)
{
    // Up before any daemon: the stand-in's Qt objects make both semaphores
    // and own them, and its attach waits for the block.
    RestartStandIn first;
    ASSERT_TRUE(first.start(shmKey, semKey, "10"));
    ASSERT_TRUE(waitSampling([&] { return semaphoreOf(semKey).id != -1; }, 10000));
    std::unique_ptr<QProcess> daemon = startDaemon(0);
    ASSERT_TRUE(daemon->waitForStarted(5000));
    // Its turns begin before the daemon's first exchange, which clears them.
    ASSERT_TRUE(waitSampling([&] { first.read(); return first.clears >= 1; }, 15000))
        << "no exchange with the stand-in: " << readFile("/daemon0.err").constData();

    // It closes while the daemon runs, and its Qt objects remove what they
    // made; the daemon makes both again at its next exchange, and from then
    // on no Qt object owns them.
    ASSERT_TRUE(first.close());
    RestartIpcIds kept;
    ASSERT_TRUE(waitSampling([&] { kept = ids(); return kept.complete(); }, 3000))
        << "exchange " << kept.exchange.id << " lock " << kept.lock.id << ": " << readFile("/daemon0.err").constData();

    RestartStandIn second;
    ASSERT_TRUE(second.start(shmKey, semKey, "10"));
    ASSERT_TRUE(waitSampling([&] { second.read(); return second.turns >= 30; }, 10000));
    EXPECT_TRUE(ids() == kept);

    // The daemon stopped under the attached stand-in: nothing removed, and
    // the stand-in goes on alone.
    stopDaemon(daemon.get(), SIGTERM, "first SIGTERM");
    EXPECT_TRUE(ids() == kept);
    second.read();
    const long turnsAlone = second.turns;
    ASSERT_TRUE(waitSampling([&] { second.read(); return second.turns >= turnsAlone + 20; }, 5000));
    long clearsBefore = second.clears;
    daemon = startDaemon(1);
    ASSERT_TRUE(daemon->waitForStarted(5000));
    ASSERT_TRUE(waitSampling([&] { second.read(); return second.clears > clearsBefore; }, 10000))
        << "the new daemon's first exchange never reached the stand-in";
    EXPECT_TRUE(ids() == kept);

    // Restarted again: it only opened them, and closing removes nothing.
    ASSERT_TRUE(second.close());
    EXPECT_TRUE(ids() == kept);
    RestartStandIn third;
    ASSERT_TRUE(third.start(shmKey, semKey, "10"));
    ASSERT_TRUE(waitSampling([&] { third.read(); return third.turns >= 30; }, 10000));
    EXPECT_TRUE(ids() == kept);

    // Killed and started again under it.
    stopDaemon(daemon.get(), SIGKILL, "SIGKILL");
    EXPECT_TRUE(ids() == kept);
    third.read();
    clearsBefore = third.clears;
    daemon = startDaemon(2);
    ASSERT_TRUE(daemon->waitForStarted(5000));
    ASSERT_TRUE(waitSampling([&] { third.read(); return third.clears > clearsBefore; }, 10000));
    EXPECT_TRUE(ids() == kept);

    // Everyone gone in order: both stay, free.
    stopDaemon(daemon.get(), SIGTERM, "last SIGTERM");
    ASSERT_TRUE(third.close());
    EXPECT_TRUE(ids() == kept);
    EXPECT_EQ(semaphoreValue(kept.exchange), 1);
    EXPECT_EQ(semaphoreValue(kept.lock), 1);
    EXPECT_LE(highestValue, 1);
}

TEST_F(RestartTest, FrozenHolderStopsFeedingAndSigtermStillEndsTheDaemon)
{
    // Stall time of the daemon, one exchange and one feed period: the
    // longest a frozen holder can go on being fed for.
    const qint64 feedLimitMs = 10000 + 1000 + 1000 + 500;
    std::unique_ptr<QProcess> daemon = startDaemon(0, false);
    ASSERT_TRUE(daemon->waitForStarted(5000));
    RestartStandIn beating;
    ASSERT_TRUE(beating.start(shmKey, semKey, "10"));
    ASSERT_TRUE(waitSampling([&] { beating.read(); return beating.turns >= 30 && feeds() >= 2; }, 15000))
        << readFile("/daemon0.err").constData();

    // A second one takes both and sleeps: the display application frozen
    // while it holds its lock.
    RestartStandIn frozen;
    ASSERT_TRUE(frozen.start(shmKey, semKey, "60000"));
    ASSERT_TRUE(waitSampling([&] { return holdsLock(frozen); }, 10000));
    QElapsedTimer sinceFreeze;
    sinceFreeze.start();
    int fed = feeds();
    qint64 lastFeedMs = 0;
    ASSERT_TRUE(waitSampling([&] {
        const int now = feeds();
        if (now != fed) {
            fed = now;
            lastFeedMs = sinceFreeze.elapsed();
        }
        return sinceFreeze.elapsed() - lastFeedMs >= 3000;
    }, static_cast<int>(feedLimitMs) + 4000))
        << "still fed " << sinceFreeze.elapsed() << " ms after the freeze";
    EXPECT_LE(lastFeedMs, feedLimitMs) << "fed until " << lastFeedMs << " ms after the freeze";
    // Not before the heartbeat had stood still for most of the stall time.
    EXPECT_GE(lastFeedMs, 6000);

    // It lets go (killed: the kernel returns its hold); the other one's
    // heartbeat moves again and feeding resumes.
    frozen.kill();
    const int stoppedAt = feeds();
    ASSERT_TRUE(waitSampling([&] { return feeds() > stoppedAt; }, 5000)) << "feeding did not resume";

    // Frozen once more: SIGTERM ends the daemon within a second all the same.
    RestartStandIn frozenAgain;
    ASSERT_TRUE(frozenAgain.start(shmKey, semKey, "60000"));
    ASSERT_TRUE(waitSampling([&] { return holdsLock(frozenAgain); }, 10000));
    QTest::qWait(1300);  // the daemon is into its waits by now
    // SIGTERM sent, and the end timed, by a process of its own: the second is
    // counted on the kernel's clock whether or not this process runs
    // meanwhile. The daemon has ended once it is gone or a zombie.
    const QString pid = QString::number(daemon->processId());
    QProcess stopper;
    stopper.start(QStringLiteral("/bin/sh"),
                  {QStringLiteral("-c"),
                   QStringLiteral("kill -TERM %1 && exec timeout 1 sh -c 'until [ ! -e /proc/%1 ] || "
                                  "grep -q \"^State:[[:space:]]*Z\" /proc/%1/status; do sleep 0.01; done'")
                       .arg(pid)});
    ASSERT_TRUE(stopper.waitForFinished(kHangMs));
    EXPECT_EQ(stopper.exitCode(), 0) << "the daemon did not end within a second of SIGTERM";
    ASSERT_TRUE(daemon->waitForFinished(kHangMs));
    EXPECT_EQ(daemon->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(daemon->exitCode(), 0);

    frozenAgain.kill();
    beating.kill();
    EXPECT_EQ(semaphoreValue(semaphoreOf(semKey)), 1);
    EXPECT_EQ(semaphoreValue(semaphoreOf(shmKey)), 1);
    EXPECT_LE(highestValue, 1);
}
