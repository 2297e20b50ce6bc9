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

#include <QFile>
#include <QSharedMemory>
#include <QStringList>
#include <QSystemSemaphore>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>
#include <vector>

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
