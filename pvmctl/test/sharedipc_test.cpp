// Semaphores and the segment made ahead of Qt: same names as Qt's own, and
// no Qt object that opens them removes them.

#include "pvmtestenv.h"
#include "sharedipc.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSharedMemory>
#include <QSystemSemaphore>
#include <QThread>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef PVMCTL_SHM_PEER
#error "PVMCTL_SHM_PEER must name the stand-in display application"
#endif
#ifndef PVMCTL_SEM_HOLDER
#error "PVMCTL_SEM_HOLDER must name the bounded-wait stand-in display application"
#endif

namespace {
int semaphoreId(const QString& key)
{
    const key_t k = ::ftok(QFile::encodeName(systemSemaphoreKeyFile(key)).constData(), 'Q');
    return k == -1 ? -1 : ::semget(k, 1, 0);
}

int semaphoreValue(const QString& key)
{
    const int id = semaphoreId(key);
    return id == -1 ? -1 : ::semctl(id, 0, GETVAL);
}

// What the teardown of the Qt object that made a semaphore does: key file
// first, then the semaphore.
void removeLikeItsMaker(const QString& key)
{
    const int id = semaphoreId(key);
    QFile::remove(systemSemaphoreKeyFile(key));
    if (id != -1)
        ::semctl(id, 0, IPC_RMID);
}

// What a cleaner's removal and a later re-make do: the same name, another
// inode. The old file stays until the new one exists, so its inode cannot
// come back.
bool remakeKeyFileElsewhere(const QString& key)
{
    const QByteArray file = QFile::encodeName(systemSemaphoreKeyFile(key));
    const QByteArray parked = file + ".old";
    if (::rename(file.constData(), parked.constData()) != 0)
        return false;
    const int fd = ::open(file.constData(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0640);
    if (fd != -1)
        ::close(fd);
    return ::unlink(parked.constData()) == 0 && fd != -1;
}

// Makes the key file (when missing) and a semaphore under it as a display
// application's Qt object does, not through this process's keep: a replaced
// semaphore that this process made and no other process used is removed, so
// tests whose in-process holds stand for another process's use these.
int makePeerSemaphore(const QString& key)
{
    const QByteArray file = QFile::encodeName(systemSemaphoreKeyFile(key));
    const int fd = ::open(file.constData(), O_CREAT | O_RDWR | O_CLOEXEC, 0640);
    if (fd == -1)
        return -1;
    ::close(fd);
    const int id = ::semget(::ftok(file.constData(), 'Q'), 1, 0600 | IPC_CREAT | IPC_EXCL);
    union {
        int val;
        struct semid_ds* buf;
        unsigned short* array;
    } arg;
    arg.val = 1;
    if (id == -1 || ::semctl(id, 0, SETVAL, arg) == -1)
        return -1;
    return id;
}

// A holder of one semaphore in this process, by its id alone.
bool holdSemaphore(int id)
{
    struct sembuf op {};
    op.sem_op = -1;
    op.sem_flg = IPC_NOWAIT | SEM_UNDO;
    return ::semop(id, &op, 1) == 0;
}

void letGoSemaphore(int id)
{
    struct sembuf op {};
    op.sem_op = 1;
    op.sem_flg = SEM_UNDO;
    ::semop(id, &op, 1);
}
}  // namespace

TEST(SharedIpcTest, KeyFilesAreThoseOfQt)
{
    const QString key = uniqueKey("names");
    EXPECT_EQ(sharedMemoryKeyFile(key), QSharedMemory(key).nativeKey());
    EXPECT_FALSE(QFile::exists(systemSemaphoreKeyFile(key)));
    {
        QSystemSemaphore sem(key, 1, QSystemSemaphore::Open);
        ASSERT_TRUE(sem.acquire());
        EXPECT_TRUE(QFile::exists(systemSemaphoreKeyFile(key)));
        EXPECT_EQ(semaphoreValue(key), 0);
        sem.release();
    }
    // Qt's own creator removes both again.
    EXPECT_FALSE(QFile::exists(systemSemaphoreKeyFile(key)));
}

TEST(SharedIpcTest, KeptSemaphoreOutlivesQtObjects)
{
    const QString key = uniqueKey("kept");
    ASSERT_TRUE(keepSystemSemaphore(key, 1));
    const int id = semaphoreId(key);
    ASSERT_NE(id, -1);
    EXPECT_EQ(semaphoreValue(key), 1);
    {
        QSystemSemaphore sem(key, 1, QSystemSemaphore::Open);
        ASSERT_TRUE(sem.acquire());
        // A second keep while it is held leaves the count alone.
        ASSERT_TRUE(keepSystemSemaphore(key, 1));
        EXPECT_EQ(semaphoreValue(key), 0);
        sem.release();
    }
    EXPECT_TRUE(QFile::exists(systemSemaphoreKeyFile(key)));
    EXPECT_EQ(semaphoreId(key), id);
    EXPECT_EQ(semaphoreValue(key), 1);
}

TEST(SharedIpcTest, NeverSetSemaphoreIsRepaired)
{
    // A creator that died between semget() and SETVAL leaves 0 and no pid.
    const QString key = uniqueKey("unset");
    const QByteArray file = QFile::encodeName(systemSemaphoreKeyFile(key));
    QFile f(QString::fromLocal8Bit(file));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    const int id = ::semget(::ftok(file.constData(), 'Q'), 1, 0600 | IPC_CREAT | IPC_EXCL);
    ASSERT_NE(id, -1);
    ASSERT_EQ(::semctl(id, 0, GETVAL), 0);
    ASSERT_TRUE(keepSystemSemaphore(key, 1));
    EXPECT_EQ(semaphoreId(key), id);
    EXPECT_EQ(semaphoreValue(key), 1);
}

TEST(SharedIpcTest, SegmentIsMadeOnceAndQtAttaches)
{
    const QString key = uniqueKey("segment");
    ASSERT_TRUE(keepSystemSemaphore(key, 1));
    EXPECT_EQ(createSharedSegment(key, 64), SegmentResult::Created);
    EXPECT_EQ(createSharedSegment(key, 64), SegmentResult::Exists);
    QSharedMemory a(key), b(key);
    ASSERT_TRUE(a.attach());
    ASSERT_TRUE(b.attach());
    EXPECT_EQ(a.size(), 64);
    ASSERT_TRUE(a.lock());
    static_cast<char*>(a.data())[60] = 7;
    a.unlock();
    EXPECT_EQ(static_cast<const char*>(b.constData())[60], 7);
    a.detach();
    // The other attachment keeps the segment; the lock semaphore stays.
    EXPECT_EQ(createSharedSegment(key, 64), SegmentResult::Exists);
    EXPECT_EQ(semaphoreValue(key), 1);
}

TEST(SharedIpcTest, HoldOfAKilledProcessIsReleased)
{
    const QString key = uniqueKey("held"), semKey = uniqueKey("heldsem");
    ASSERT_TRUE(keepSystemSemaphore(key, 1));
    ASSERT_TRUE(keepSystemSemaphore(semKey, 1));
    ASSERT_EQ(createSharedSegment(key, 64), SegmentResult::Created);
    QSharedMemory keep(key);  // keeps the segment while the peer comes and goes
    ASSERT_TRUE(keep.attach());
    // The peer takes both and holds them for a minute.
    QProcess peer;
    peer.start(PVMCTL_SHM_PEER, {key, semKey, "60000"});
    ASSERT_TRUE(peer.waitForStarted(5000));
    ASSERT_TRUE(waitFor([&] { return semaphoreValue(semKey) == 0 && semaphoreValue(key) == 0; }, 10000));
    ::kill(static_cast<pid_t>(peer.processId()), SIGKILL);
    ASSERT_TRUE(peer.waitForFinished(5000));
    EXPECT_EQ(semaphoreValue(semKey), 1);
    EXPECT_EQ(semaphoreValue(key), 1);
}

TEST(SharedIpcTest, TakeWaitsBoundedAndAStopEndsTheWait)
{
    const QString key = uniqueKey("bounded");
    QSystemSemaphore holder(key, 1, QSystemSemaphore::Open);
    KeptSemaphore kept(key);
    ASSERT_EQ(kept.take(0), KeptSemaphore::Take::Taken);
    EXPECT_TRUE(kept.isHeld());
    EXPECT_EQ(semaphoreValue(key), 0);
    kept.release();
    EXPECT_EQ(semaphoreValue(key), 1);
    kept.release();  // a second release gives nothing back
    EXPECT_EQ(semaphoreValue(key), 1);

    ASSERT_TRUE(holder.acquire());
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(kept.take(0), KeptSemaphore::Take::Busy);
    EXPECT_EQ(kept.take(120), KeptSemaphore::Take::Busy);
    EXPECT_GE(t.elapsed(), 120);
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_FALSE(kept.isHeld());

    // A stop request ends a long wait.
    std::atomic<bool> stop{false};
    std::thread stopper([&stop] {
        QThread::msleep(50);
        stop.store(true);
    });
    t.restart();
    EXPECT_EQ(kept.take(60000, &stop), KeptSemaphore::Take::Stopped);
    EXPECT_LT(t.elapsed(), 5000);
    stopper.join();

    // Given back while it waits: taken.
    std::thread giver([&holder] {
        QThread::msleep(50);
        holder.release();
    });
    EXPECT_EQ(kept.take(5000), KeptSemaphore::Take::Taken);
    giver.join();
    kept.release();
    EXPECT_EQ(semaphoreValue(key), 1);
}

TEST(SharedIpcTest, TakeFollowsTheKeyFileAndReleasesWhatItTook)
{
    const QString key = uniqueKey("follow");
    KeptSemaphore kept(key);
    ASSERT_EQ(kept.take(100), KeptSemaphore::Take::Taken);
    const int first = semaphoreId(key);
    // Removed under the hold and made again by someone else: the release
    // must not land on the new one, which would then read 2.
    removeLikeItsMaker(key);
    ASSERT_TRUE(keepSystemSemaphore(key, 1));
    EXPECT_NE(semaphoreId(key), first);
    kept.release();
    EXPECT_EQ(semaphoreValue(key), 1);

    // Gone with its key file: the next take makes both again, and a Qt
    // object that opens them afterwards removes neither.
    removeLikeItsMaker(key);
    ASSERT_EQ(kept.take(100), KeptSemaphore::Take::Taken);
    const int remade = semaphoreId(key);
    ASSERT_NE(remade, -1);
    kept.release();
    {
        QSystemSemaphore qt(key, 1, QSystemSemaphore::Open);
        ASSERT_TRUE(qt.acquire());
        EXPECT_EQ(kept.take(0), KeptSemaphore::Take::Busy);
        qt.release();
    }
    EXPECT_TRUE(QFile::exists(systemSemaphoreKeyFile(key)));
    EXPECT_EQ(semaphoreId(key), remade);
    EXPECT_EQ(semaphoreValue(key), 1);
}

TEST(SharedIpcTest, RawAttachSeesTheBlockAndNeverRemovesIt)
{
    const QString key = uniqueKey("rawseg");
    SharedSegment seg;
    EXPECT_FALSE(seg.attach(key));  // no block yet
    ASSERT_EQ(createSharedSegment(key, 64), SegmentResult::Created);
    ASSERT_TRUE(seg.attach(key));
    EXPECT_EQ(seg.size(), 64);
    QSharedMemory qt(key);
    ASSERT_TRUE(qt.attach());
    seg.data()[60] = 42;
    EXPECT_EQ(static_cast<const char*>(qt.constData())[60], 42);
    // Qt removes a block nobody else is attached to when it detaches; the
    // raw attachment keeps it.
    qt.detach();
    EXPECT_EQ(createSharedSegment(key, 64), SegmentResult::Exists);
    seg.detach();
    EXPECT_FALSE(seg.isAttached());
    EXPECT_EQ(createSharedSegment(key, 64), SegmentResult::Exists);
}

TEST(SharedIpcTest, SemaphoreInUseOutlivesItsKeyFile)
{
    const QString key = uniqueKey("remade");
    ASSERT_NE(makePeerSemaphore(key), -1);
    KeptSemaphore kept(key);
    ASSERT_EQ(kept.take(0), KeptSemaphore::Take::Taken);
    kept.release();
    const int first = semaphoreId(key);
    ASSERT_NE(first, -1);
    ASSERT_TRUE(remakeKeyFileElsewhere(key));
    ASSERT_TRUE(keepSystemSemaphore(key, 1));
    const int named = semaphoreId(key);
    ASSERT_NE(named, -1);
    ASSERT_NE(named, first);

    // A holder of either keeps the take out, and a failed take leaves
    // nothing held behind.
    for (const int heldElsewhere : {first, named}) {
        ASSERT_TRUE(holdSemaphore(heldElsewhere));
        EXPECT_EQ(kept.take(0), KeptSemaphore::Take::Busy);
        EXPECT_FALSE(kept.isHeld());
        letGoSemaphore(heldElsewhere);
        EXPECT_EQ(::semctl(first, 0, GETVAL), 1);
        EXPECT_EQ(::semctl(named, 0, GETVAL), 1);
    }
    ASSERT_EQ(kept.take(0), KeptSemaphore::Take::Taken);
    EXPECT_EQ(::semctl(first, 0, GETVAL), 0);
    EXPECT_EQ(::semctl(named, 0, GETVAL), 0);
    kept.release();
    EXPECT_EQ(::semctl(first, 0, GETVAL), 1);
    EXPECT_EQ(::semctl(named, 0, GETVAL), 1);
    EXPECT_EQ(kept.semaphoreIds(), (std::vector<int>{first, named}));

    // Removed, as the Qt object that made it removes it: no longer taken.
    ASSERT_EQ(::semctl(first, 0, IPC_RMID), 0);
    ASSERT_EQ(kept.take(0), KeptSemaphore::Take::Taken);
    EXPECT_EQ(kept.semaphoreIds(), std::vector<int>{named});
    kept.release();
    EXPECT_EQ(semaphoreValue(key), 1);
}

TEST(SharedIpcTest, SwappedKeyFilesDoNotMakeATakeWaitOnItself)
{
    // Both key files removed and made again can each get the other's old
    // inode: then each names the other key's semaphore.
    const QString exchangeKey = uniqueKey("swapsem"), lockKey = uniqueKey("swaplock");
    ASSERT_NE(makePeerSemaphore(exchangeKey), -1);
    ASSERT_NE(makePeerSemaphore(lockKey), -1);
    KeptSemaphore exchange(exchangeKey), lock(lockKey);
    ASSERT_EQ(exchange.take(0), KeptSemaphore::Take::Taken);
    ASSERT_EQ(lock.take(0, nullptr, &exchange), KeptSemaphore::Take::Taken);
    lock.release();
    exchange.release();
    const int exchangeId = semaphoreId(exchangeKey), lockId = semaphoreId(lockKey);
    const QByteArray a = QFile::encodeName(systemSemaphoreKeyFile(exchangeKey));
    const QByteArray b = QFile::encodeName(systemSemaphoreKeyFile(lockKey));
    const QByteArray parked = a + ".old";
    ASSERT_EQ(::rename(a.constData(), parked.constData()), 0);
    ASSERT_EQ(::rename(b.constData(), a.constData()), 0);
    ASSERT_EQ(::rename(parked.constData(), b.constData()), 0);
    ASSERT_EQ(semaphoreId(exchangeKey), lockId);

    ASSERT_EQ(exchange.take(0), KeptSemaphore::Take::Taken);
    EXPECT_EQ(lock.take(0, nullptr, &exchange), KeptSemaphore::Take::Taken);
    EXPECT_EQ(::semctl(exchangeId, 0, GETVAL), 0);
    EXPECT_EQ(::semctl(lockId, 0, GETVAL), 0);
    lock.release();
    exchange.release();
    EXPECT_EQ(::semctl(exchangeId, 0, GETVAL), 1);
    EXPECT_EQ(::semctl(lockId, 0, GETVAL), 1);
}

TEST(SharedIpcTest, SemaphoresInUseAreBounded)
{
    // A cleaner that keeps removing the key file must not make every take
    // longer: the oldest that no other process uses are let go.
    const QString key = uniqueKey("bound");
    const QByteArray file = QFile::encodeName(systemSemaphoreKeyFile(key));
    KeptSemaphore kept(key);
    std::vector<int> made;
    std::vector<QByteArray> links;
    for (int i = 0; i <= KeptSemaphore::kMaxInUse; ++i) {
        if (i > 0) {
            // A link keeps each old inode taken, so every new file gets a
            // new one.
            links.push_back(file + ".link" + QByteArray::number(i));
            ASSERT_EQ(::link(file.constData(), links.back().constData()), 0);
            ASSERT_TRUE(remakeKeyFileElsewhere(key));
        }
        ASSERT_NE(makePeerSemaphore(key), -1);
        ASSERT_EQ(kept.take(0), KeptSemaphore::Take::Taken);
        kept.release();
        made.push_back(semaphoreId(key));
    }
    const std::vector<int> newest(made.end() - KeptSemaphore::kMaxInUse, made.end());
    EXPECT_EQ(kept.semaphoreIds(), newest);
    for (size_t i = 0; i + 1 < made.size(); ++i)
        ::semctl(made[i], 0, IPC_RMID);
    for (const QByteArray& l : links)
        ::unlink(l.constData());
}

namespace {
// A block and its lock for a bounded display side to attach to; its
// exchange semaphore is `key`'s.
bool sharedIpcBlockFor(const QString& segmentKey)
{
    return keepSystemSemaphore(segmentKey, 1) && createSharedSegment(segmentKey, 64) == SegmentResult::Created;
}
}  // namespace

TEST(SharedIpcTest, ReplacedSemaphoreMadeHereIsRemovedOnceNoOtherProcessUsesIt)
{
    const QString key = uniqueKey("gone"), segmentKey = uniqueKey("goneblock");
    ASSERT_TRUE(sharedIpcBlockFor(segmentKey));
    KeptSemaphore kept(key);
    ASSERT_EQ(kept.take(0), KeptSemaphore::Take::Taken);
    kept.release();
    const int first = semaphoreId(key);
    ASSERT_TRUE(semaphoreMadeHere(first));

    BoundedDisplaySide display(PVMCTL_SEM_HOLDER);
    ASSERT_TRUE(display.start(segmentKey, key));
    ASSERT_EQ(display.ids().front(), first);
    ASSERT_EQ(display.ask("first"), "ok");
    ASSERT_TRUE(remakeKeyFileElsewhere(key));
    // Held by the display side: kept, and the take waits for it.
    EXPECT_EQ(kept.take(0), KeptSemaphore::Take::Busy);
    ASSERT_EQ(display.ask("give"), "ok");
    // Given back, but its last user still runs: still in use.
    ASSERT_EQ(kept.take(0), KeptSemaphore::Take::Taken);
    kept.release();
    EXPECT_EQ(::semctl(first, 0, GETVAL), 1);
    EXPECT_EQ(kept.semaphoreIds(), (std::vector<int>{first, semaphoreId(key)}));

    ASSERT_TRUE(display.end());
    ASSERT_EQ(kept.take(0), KeptSemaphore::Take::Taken);
    kept.release();
    EXPECT_EQ(::semctl(first, 0, GETVAL), -1) << "the replaced semaphore nobody uses is still there";
    EXPECT_EQ(kept.semaphoreIds(), std::vector<int>{semaphoreId(key)});
    EXPECT_EQ(semaphoreValue(key), 1);
}

TEST(SharedIpcTest, SemaphoreAnotherProcessUsesOutlastsTheBound)
{
    // A display application running since before the first removal keeps
    // the semaphore it opened then, however many removals follow.
    const QString key = uniqueKey("outlast"), segmentKey = uniqueKey("outlastblock");
    ASSERT_TRUE(sharedIpcBlockFor(segmentKey));
    const int first = makePeerSemaphore(key);
    ASSERT_NE(first, -1);
    KeptSemaphore kept(key);
    ASSERT_EQ(kept.take(0), KeptSemaphore::Take::Taken);
    kept.release();
    BoundedDisplaySide display(PVMCTL_SEM_HOLDER);
    ASSERT_TRUE(display.start(segmentKey, key));
    ASSERT_EQ(display.ask("first"), "ok");

    const QByteArray file = QFile::encodeName(systemSemaphoreKeyFile(key));
    std::vector<int> made;
    std::vector<QByteArray> links;
    for (int i = 1; i <= KeptSemaphore::kMaxInUse + 2; ++i) {
        links.push_back(file + ".link" + QByteArray::number(i));
        ASSERT_EQ(::link(file.constData(), links.back().constData()), 0);
        ASSERT_TRUE(remakeKeyFileElsewhere(key));
        made.push_back(makePeerSemaphore(key));
        ASSERT_NE(made.back(), -1);
        EXPECT_EQ(kept.take(0), KeptSemaphore::Take::Busy) << "taken while the display side holds it, " << i
                                                           << " removals on";
    }
    ASSERT_FALSE(kept.semaphoreIds().empty());
    EXPECT_EQ(kept.semaphoreIds().front(), first);
    EXPECT_EQ(static_cast<int>(kept.semaphoreIds().size()), KeptSemaphore::kMaxInUse);
    EXPECT_EQ(kept.semaphoreIds().back(), made.back());
    ASSERT_EQ(display.ask("give"), "ok");
    EXPECT_EQ(kept.take(0), KeptSemaphore::Take::Taken);
    kept.release();
    ASSERT_TRUE(display.end());
    ::semctl(first, 0, IPC_RMID);
    for (size_t i = 0; i + 1 < made.size(); ++i)
        ::semctl(made[i], 0, IPC_RMID);
    for (const QByteArray& l : links)
        ::unlink(l.constData());
}

TEST(SharedIpcTest, KeyFileNamingTheOtherKeysSemaphoreIsMadeAgain)
{
    // The two key files swap inodes: each is made again with a semaphore of
    // its own, and the ones in use stay in use.
    const QString exchangeKey = uniqueKey("apartsem"), lockKey = uniqueKey("apartlock");
    const int exchangeId = makePeerSemaphore(exchangeKey), lockId = makePeerSemaphore(lockKey);
    ASSERT_NE(exchangeId, -1);
    ASSERT_NE(lockId, -1);
    KeptSemaphore exchange(exchangeKey), lock(lockKey);
    exchange.keepApartFrom(&lock);
    lock.keepApartFrom(&exchange);
    ASSERT_EQ(exchange.take(0), KeptSemaphore::Take::Taken);
    ASSERT_EQ(lock.take(0, nullptr, &exchange), KeptSemaphore::Take::Taken);
    lock.release();
    exchange.release();
    const QByteArray a = QFile::encodeName(systemSemaphoreKeyFile(exchangeKey));
    const QByteArray b = QFile::encodeName(systemSemaphoreKeyFile(lockKey));
    ASSERT_EQ(::syscall(SYS_renameat2, AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE), 0);
    ASSERT_EQ(semaphoreId(exchangeKey), lockId);

    ASSERT_EQ(exchange.take(0), KeptSemaphore::Take::Taken);
    ASSERT_EQ(lock.take(0, nullptr, &exchange), KeptSemaphore::Take::Taken);
    const int freshExchange = semaphoreId(exchangeKey), freshLock = semaphoreId(lockKey);
    EXPECT_EQ(exchange.semaphoreIds(), (std::vector<int>{exchangeId, freshExchange}));
    EXPECT_EQ(lock.semaphoreIds(), (std::vector<int>{lockId, freshLock}));
    for (int id : {exchangeId, lockId, freshExchange, freshLock})
        EXPECT_EQ(::semctl(id, 0, GETVAL), 0) << "semaphore " << id << " not held by the takes";
    EXPECT_TRUE(semaphoreMadeHere(freshExchange));
    EXPECT_TRUE(semaphoreMadeHere(freshLock));
    lock.release();
    exchange.release();
    // Qt opens what the key files name now, ready to take.
    {
        QSystemSemaphore qt(exchangeKey, 1, QSystemSemaphore::Open);
        ASSERT_TRUE(qt.acquire());
        EXPECT_EQ(::semctl(freshExchange, 0, GETVAL), 0);
        qt.release();
    }
    EXPECT_EQ(::semctl(freshExchange, 0, GETVAL), 1);
    ::semctl(exchangeId, 0, IPC_RMID);
    ::semctl(lockId, 0, IPC_RMID);
}
