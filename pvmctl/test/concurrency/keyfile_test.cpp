// A temporary-folder cleaner removes both semaphore key files while the
// daemon and the display application run, and they are made again under
// other inodes (so other ftok keys). The test thread plays the display
// application through Qt's own objects, which keep the semaphores they
// opened: while it holds its locks the daemon's exchange thread must stay
// out of the block, and a display application that starts after the removal
// must keep it out as well.

#include "devicedatasmanager.h"
#include "pvmtestenv.h"
#include "sharedmemorycontrol.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSharedMemory>
#include <QStringList>
#include <QSystemSemaphore>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <set>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#ifndef PVMCTL_SEM_HOLDER
#error "PVMCTL_SEM_HOLDER must name the bounded-wait stand-in display application"
#endif

namespace {
std::mutex g_keyLogMutex;
QStringList g_keyLogLines;

void keyLogHandler(QtMsgType, const QMessageLogContext&, const QString& msg)
{
    std::lock_guard<std::mutex> lock(g_keyLogMutex);
    g_keyLogLines << msg;
}

int keyLogCount(const QString& part)
{
    std::lock_guard<std::mutex> lock(g_keyLogMutex);
    int n = 0;
    for (const QString& l : g_keyLogLines)
        n += l.contains(part) ? 1 : 0;
    return n;
}

key_t ipcKeyOfFile(const QString& file)
{
    return ::ftok(QFile::encodeName(file).constData(), 'Q');
}

// The display application's side, as it uses the block: exchange semaphore,
// then the block's lock.
struct DisplaySide {
    DisplaySide(const QString& key, const QString& semKey) : shm(key), sem(semKey, 1, QSystemSemaphore::Open) {}

    bool hold()
    {
        if (!sem.acquire())
            return false;
        if (shm.lock())
            return true;
        sem.release();
        return false;
    }
    void letGo()
    {
        shm.unlock();
        sem.release();
    }
    // The record's speed byte, read under both locks.
    int speed()
    {
        if (!hold())
            return -1;
        const int v = static_cast<const unsigned char*>(shm.constData())[4];
        letGo();
        return v;
    }
    int heldSpeed() const { return static_cast<const unsigned char*>(shm.constData())[4]; }

    QSharedMemory shm;
    QSystemSemaphore sem;
};
}  // namespace

class KeyFileRemovalTest : public PvmSandboxTest {
protected:
    void SetUp() override
    {
        PvmSandboxTest::SetUp();
        key = uniqueKey("shm");
        semKey = uniqueKey("sem");
        manager = std::make_unique<DeviceDatasManager>();
        {
            std::lock_guard<std::mutex> lock(g_keyLogMutex);
            g_keyLogLines.clear();
        }
        previousHandler = qInstallMessageHandler(keyLogHandler);
        SharedMemoryOptions o;
        o.key = key;
        o.semaphoreKey = semKey;
        o.exchangeIntervalMs = 20;
        o.lockWaitMs = 20;
        o.manager = manager.get();
        control = std::make_unique<SharedMemoryControl>(true, o);
        ASSERT_TRUE(control->isInitOK());
    }
    void TearDown() override
    {
        control.reset();
        qInstallMessageHandler(previousHandler);
        // The ones the old key files named; the current ones go at exit.
        for (int id : oldSemaphores)
            ::semctl(id, 0, IPC_RMID);
        manager.reset();
        PvmSandboxTest::TearDown();
    }

    // Waits for `count` more exchanges of the daemon's own rhythm.
    bool exchangesPass(int count)
    {
        const int from = control->exchangeCount();
        return waitFor([&] { return control->exchangeCount() >= from + count; }, 20000);
    }

    // Removes both semaphore key files and makes them again. The old files
    // are moved aside until the new ones exist, so no inode is reused and
    // each key file names another key (the daemon's watcher may be the one
    // that makes them again).
    void removeAndRemakeKeyFiles()
    {
        const QStringList files = {systemSemaphoreKeyFile(semKey), systemSemaphoreKeyFile(key)};
        std::vector<key_t> before;
        for (const QString& f : files) {
            before.push_back(ipcKeyOfFile(f));
            ASSERT_NE(before.back(), -1);
            oldSemaphores.push_back(::semget(before.back(), 1, 0));
            ASSERT_EQ(::rename(QFile::encodeName(f).constData(), QFile::encodeName(f + ".old").constData()), 0);
        }
        for (const QString& f : files) {
            const int fd = ::open(QFile::encodeName(f).constData(), O_CREAT | O_RDWR | O_CLOEXEC, 0640);
            ASSERT_NE(fd, -1);
            ::close(fd);
        }
        for (size_t i = 0; i < static_cast<size_t>(files.size()); ++i) {
            ASSERT_EQ(::unlink(QFile::encodeName(files[static_cast<int>(i)] + ".old").constData()), 0);
            const key_t now = ipcKeyOfFile(files[static_cast<int>(i)]);
            ASSERT_NE(now, before[i]) << "the new key file leads to the same key";
            for (key_t old : before)
                ASSERT_NE(now, old) << "the new key file leads to another old key";
        }
    }

    // Holds the display side's locks over ten exchanges with a new speed in
    // the record: the block must not get it until the locks are let go.
    void expectExcludedWhileHeld(DisplaySide* display, int speed)
    {
        ASSERT_TRUE(display->hold());
        manager->setSpeed(speed);
        const bool passed = exchangesPass(10);
        const int seen = display->heldSpeed();
        display->letGo();
        ASSERT_TRUE(passed);
        EXPECT_NE(seen, speed) << "the daemon wrote the block while the display side held its locks";
        EXPECT_TRUE(waitFor([&] { return display->speed() == speed; }, 5000));
    }

    QString key, semKey;
    QtMessageHandler previousHandler = nullptr;
    std::vector<int> oldSemaphores;
    std::unique_ptr<DeviceDatasManager> manager;
    std::unique_ptr<SharedMemoryControl> control;
};

TEST_F(KeyFileRemovalTest, DaemonStaysOutWhileTheDisplaySideHoldsItsLocks)
{
    DisplaySide display(key, semKey);
    ASSERT_TRUE(display.shm.attach());
    ASSERT_TRUE(exchangesPass(2));

    ASSERT_TRUE(display.hold());
    manager->setSpeed(42);
    removeAndRemakeKeyFiles();
    const bool passed = exchangesPass(10);
    const int seen = display.heldSpeed();
    display.letGo();
    ASSERT_TRUE(passed);
    EXPECT_NE(seen, 42) << "the daemon wrote the block while the display side held its locks";
    EXPECT_TRUE(waitFor([&] { return display.speed() == 42; }, 5000));

    // Told once for each key, not at every exchange.
    ASSERT_TRUE(exchangesPass(5));
    EXPECT_EQ(keyLogCount(QStringLiteral("no longer names the semaphore in use")), 2);
}

TEST_F(KeyFileRemovalTest, DisplayApplicationStartedAfterTheRemovalIsExcludedToo)
{
    DisplaySide running(key, semKey);
    ASSERT_TRUE(running.shm.attach());
    ASSERT_TRUE(exchangesPass(2));
    removeAndRemakeKeyFiles();
    ASSERT_TRUE(exchangesPass(2));

    // Opens the semaphores the key files name now, which the running one
    // does not use.
    DisplaySide later(key, semKey);
    ASSERT_TRUE(later.shm.attach());
    {
        SCOPED_TRACE("started after the removal");
        expectExcludedWhileHeld(&later, 43);
    }
    {
        SCOPED_TRACE("running since before");
        expectExcludedWhileHeld(&running, 44);
    }
}

namespace {
int keyHolderNamedSemaphore(const QString& key)
{
    const key_t k = ipcKeyOfFile(systemSemaphoreKeyFile(key));
    return k == -1 ? -1 : ::semget(k, 1, 0);
}

bool keyHolderSemaphoreExists(int id)
{
    return ::semctl(id, 0, GETVAL) != -1;
}

enum class KeySwap { OneRename, LinksOverEachOther };
struct KeySwapCase {
    const char* name;
    KeySwap how;
};
void PrintTo(const KeySwapCase& c, std::ostream* os)
{
    *os << c.name;
}
}  // namespace

// Display sides in processes of their own, so that the daemon can tell
// their use of a semaphore from its own.
class KeyFileDisplayProcessTest : public KeyFileRemovalTest {
protected:
    // Makes each of the two key files lead to the other's inode, so that
    // each names the semaphore the other named; neither goes missing.
    void swapKeyFiles(KeySwap how)
    {
        const QByteArray e = QFile::encodeName(systemSemaphoreKeyFile(semKey));
        const QByteArray l = QFile::encodeName(systemSemaphoreKeyFile(key));
        if (how == KeySwap::OneRename) {
            ASSERT_EQ(::syscall(SYS_renameat2, AT_FDCWD, e.constData(), AT_FDCWD, l.constData(), RENAME_EXCHANGE), 0)
                << std::strerror(errno);
            return;
        }
        // Removed and made again on the inode the other one had.
        const QByteArray eKept = e + ".kept", lKept = l + ".kept";
        ASSERT_EQ(::link(e.constData(), eKept.constData()), 0);
        ASSERT_EQ(::link(l.constData(), lKept.constData()), 0);
        ASSERT_EQ(::rename(lKept.constData(), e.constData()), 0);
        ASSERT_EQ(::rename(eKept.constData(), l.constData()), 0);
    }

    // Moves both semaphore key files aside, as a cleaner's removal, until
    // the daemon has made them again; returns what they name then. The old
    // files stay aside until the test ends, so that every new key file gets
    // an inode of its own and so a key of its own.
    std::vector<int> removeKeyFilesUntilRemade()
    {
        const QStringList files = {systemSemaphoreKeyFile(semKey), systemSemaphoreKeyFile(key)};
        for (const QString& f : files) {
            asideFiles.push_back(QFile::encodeName(f + ".old" + QString::number(asideFiles.size())));
            EXPECT_EQ(::rename(QFile::encodeName(f).constData(), asideFiles.back().constData()), 0);
        }
        EXPECT_TRUE(waitFor([&] { return QFile::exists(files[0]) && QFile::exists(files[1]); }, 5000));
        EXPECT_TRUE(exchangesPass(2));
        return {keyHolderNamedSemaphore(semKey), keyHolderNamedSemaphore(key)};
    }
    void TearDown() override
    {
        for (const QByteArray& f : asideFiles)
            ::unlink(f.constData());
        KeyFileRemovalTest::TearDown();
    }

    // Holds both locks over a few exchanges with a new speed in the record:
    // the block must not get it until they are let go.
    void expectHolderExcludes(BoundedDisplaySide* side, int speed)
    {
        ASSERT_EQ(side->ask("first"), "ok");
        ASSERT_EQ(side->ask("second"), "ok");
        manager->setSpeed(speed);
        const bool passed = exchangesPass(5);
        const int seen = side->speed(false);
        ASSERT_EQ(side->ask("give"), "ok");
        ASSERT_TRUE(passed);
        EXPECT_NE(seen, speed) << "the daemon wrote the block while the display side held its locks";
        EXPECT_TRUE(waitFor([&] { return side->speed(true) == speed; }, 5000));
    }

    // Removed at the end when the daemon made it: a new key file's ftok key
    // can meet a semaphore of another program (only 16 bits of the inode go
    // into it), which is not ours to remove.
    void removeAtEnd(int id)
    {
        if (semaphoreMadeHere(id))
            oldSemaphores.push_back(id);
    }

    std::vector<QByteArray> asideFiles;
};

class KeyFileSwapTest : public KeyFileDisplayProcessTest, public ::testing::WithParamInterface<KeySwapCase> {};

TEST_P(KeyFileSwapTest, DisplaySidesBeforeAndAfterNeverTakeTheSameTwoInOppositeOrders)
{
    BoundedDisplaySide before(PVMCTL_SEM_HOLDER);
    ASSERT_TRUE(before.start(key, semKey));
    ASSERT_TRUE(exchangesPass(2));
    const std::vector<int> first = before.ids();
    ASSERT_EQ(first.size(), 2u);
    for (int id : first)
        removeAtEnd(id);

    // Swapped under its held locks.
    ASSERT_EQ(before.ask("first"), "ok");
    ASSERT_EQ(before.ask("second"), "ok");
    swapKeyFiles(GetParam().how);
    ASSERT_TRUE(exchangesPass(3));
    ASSERT_EQ(before.ask("give"), "ok");
    const int namedExchange = keyHolderNamedSemaphore(semKey), namedLock = keyHolderNamedSemaphore(key);
    removeAtEnd(namedExchange);
    removeAtEnd(namedLock);
    EXPECT_NE(namedExchange, namedLock);
    for (int id : first) {
        EXPECT_NE(namedExchange, id) << "the exchange key file still names a semaphore in use";
        EXPECT_NE(namedLock, id) << "the lock key file still names a semaphore in use";
    }

    BoundedDisplaySide after(PVMCTL_SEM_HOLDER);
    ASSERT_TRUE(after.start(key, semKey));
    // Each takes its first and then waits for its second: on the same two
    // semaphores in opposite orders both would wait out their bound.
    EXPECT_EQ(before.ask("first"), "ok");
    EXPECT_EQ(after.ask("first"), "ok");
    EXPECT_EQ(before.ask("second"), "ok") << "the display side started before waits on the one started after";
    EXPECT_EQ(after.ask("second"), "ok") << "the display side started after waits on the one started before";
    EXPECT_EQ(before.ask("give"), "ok");
    EXPECT_EQ(after.ask("give"), "ok");

    // The daemon goes on exchanging, and stays out while either holds.
    {
        SCOPED_TRACE("started before the swap");
        expectHolderExcludes(&before, 61);
    }
    {
        SCOPED_TRACE("started after the swap");
        expectHolderExcludes(&after, 62);
    }
    EXPECT_TRUE(before.end());
    EXPECT_TRUE(after.end());
}

INSTANTIATE_TEST_SUITE_P(Swaps, KeyFileSwapTest,
                         ::testing::Values(KeySwapCase{"ExchangedInOneRename", KeySwap::OneRename},
                                           KeySwapCase{"LinkedOverEachOther", KeySwap::LinksOverEachOther}),
                         [](const ::testing::TestParamInfo<KeySwapCase>& info) { return std::string(info.param.name); });

TEST_F(KeyFileDisplayProcessTest, LongRunningHolderOutlastsRemovalsAndNothingPilesUp)
{
    BoundedDisplaySide running(PVMCTL_SEM_HOLDER);
    ASSERT_TRUE(running.start(key, semKey));
    ASSERT_TRUE(exchangesPass(2));
    ASSERT_NE(running.speed(true), -1);
    // Every semaphore seen that the daemon made; they go at the end,
    // whatever the outcome.
    std::set<int> seen;
    const auto note = [&](int id) {
        if (semaphoreMadeHere(id) && seen.insert(id).second)
            removeAtEnd(id);
    };
    for (int id : running.ids())
        note(id);

    ASSERT_EQ(running.ask("first"), "ok");
    ASSERT_EQ(running.ask("second"), "ok");
    manager->setSpeed(71);
    const int removals = 24;
    for (int i = 1; i <= removals; ++i) {
        for (int id : removeKeyFilesUntilRemade())
            note(id);
        if (i == KeptSemaphore::kMaxInUse + 1 || i == removals) {
            EXPECT_NE(running.speed(false), 71)
                << "the daemon wrote the block under the held locks after " << i << " removals";
        }
    }
    ASSERT_EQ(running.ask("give"), "ok");
    EXPECT_TRUE(waitFor([&] { return running.speed(true) == 71; }, 5000));

    // Of those the daemon made: the two the display side uses and the two
    // the key files name; every one made in between is gone.
    ASSERT_TRUE(exchangesPass(2));
    int alive = 0;
    for (int id : seen)
        alive += keyHolderSemaphoreExists(id) ? 1 : 0;
    EXPECT_LE(alive, 4) << "of " << seen.size() << " semaphores made over " << removals << " removals";

    // Once the display side has gone, the ones it used go too.
    std::vector<int> used;
    for (int id : running.ids()) {
        if (seen.count(id))
            used.push_back(id);
    }
    ASSERT_TRUE(running.end());
    ASSERT_TRUE(exchangesPass(2));
    for (int id : used)
        EXPECT_FALSE(keyHolderSemaphoreExists(id)) << "semaphore " << id << " of the ended display side";
}
