#include "sharedipc.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Longest single wait inside a bounded take: a stop request is seen within it.
const qint64 kTakeSliceMs = 20;
// A semaphore removed under a take is looked up again this often at most.
const int kTakeReopens = 3;

union SemArg {
    int val;
    struct semid_ds* buf;
    unsigned short* array;
};

void setError(QString* error, const char* what)
{
    if (error)
        *error = QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

// The naming rule of Qt's System V back end: prefix, the key's ASCII
// letters and the SHA-1 of the key, in the temporary folder.
QString qtKeyFile(const char* prefix, const QString& key)
{
    QString name = QLatin1String(prefix);
    for (const QChar ch : key) {
        if ((ch >= QLatin1Char('a') && ch <= QLatin1Char('z')) || (ch >= QLatin1Char('A') && ch <= QLatin1Char('Z')))
            name += ch;
    }
    name += QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex());
    return QDir::tempPath() + QLatin1Char('/') + name;
}

// 1 made, 0 there already, -1 failed.
int makeKeyFile(const QByteArray& file)
{
    const int fd = ::open(file.constData(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0640);
    if (fd < 0)
        return errno == EEXIST ? 0 : -1;
    ::close(fd);
    return 1;
}
}  // namespace

QString systemSemaphoreKeyFile(const QString& key)
{
    return qtKeyFile("qipc_systemsem_", key);
}

QString sharedMemoryKeyFile(const QString& key)
{
    return qtKeyFile("qipc_sharedmemory_", key);
}

int keptSemaphoreId(const QString& key, int initialValue, QString* error)
{
    if (key.isEmpty()) {
        if (error)
            *error = QStringLiteral("empty key");
        return -1;
    }
    const QByteArray file = QFile::encodeName(systemSemaphoreKeyFile(key));
    if (makeKeyFile(file) < 0) {
        setError(error, "key file");
        return -1;
    }
    const key_t ipcKey = ::ftok(file.constData(), 'Q');
    if (ipcKey == -1) {
        setError(error, "ftok");
        return -1;
    }
    int id = ::semget(ipcKey, 1, 0600 | IPC_CREAT | IPC_EXCL);
    bool set = id != -1;
    if (!set) {
        if (errno == EEXIST)
            id = ::semget(ipcKey, 1, 0600);
        if (id == -1) {
            setError(error, "semget");
            return -1;
        }
        // Never set and never used: its creator died between making and
        // setting it, and the 0 it holds would block every taker.
        set = ::semctl(id, 0, GETPID) == 0 && ::semctl(id, 0, GETVAL) == 0;
    }
    if (set) {
        SemArg arg;
        arg.val = initialValue;
        if (::semctl(id, 0, SETVAL, arg) == -1) {
            setError(error, "semctl");
            return -1;
        }
    }
    return id;
}

namespace {
bool semaphoreExists(int id)
{
    return ::semctl(id, 0, GETVAL) != -1 || (errno != EINVAL && errno != EIDRM);
}

bool contains(const std::vector<int>& ids, int id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

QString idList(const std::vector<int>& ids)
{
    QStringList l;
    for (int id : ids)
        l << QString::number(id);
    return l.join(QLatin1Char(','));
}
}  // namespace

void KeptSemaphore::setKey(const QString& key)
{
    release();
    key_ = key;
    inUse_.clear();
}

bool KeptSemaphore::refresh()
{
    inUse_.erase(std::remove_if(inUse_.begin(), inUse_.end(), [](int id) { return !semaphoreExists(id); }),
                 inUse_.end());
    const int named = keptSemaphoreId(key_, 1, &error_);
    if (named == -1)
        return !inUse_.empty();
    if (contains(inUse_, named))
        return true;
    if (!inUse_.empty()) {
        qDebug().noquote() << "semaphore key file no longer names the semaphore in use:" << key_
                           << "in use" << idList(inUse_) << "named" << named << "(both taken from now on)";
    }
    inUse_.push_back(named);
    if (static_cast<int>(inUse_.size()) > kMaxInUse) {
        qDebug().noquote() << "semaphore" << inUse_.front() << "of" << key_ << "no longer taken: more than"
                           << kMaxInUse << "in use";
        inUse_.erase(inUse_.begin());
    }
    return true;
}

void KeptSemaphore::giveBack(std::vector<int>* ids)
{
    for (int id : *ids) {
        struct sembuf op {};
        op.sem_num = 0;
        op.sem_op = 1;
        op.sem_flg = SEM_UNDO;
        int rc;
        do {
            rc = ::semop(id, &op, 1);
        } while (rc == -1 && errno == EINTR);
        // A semaphore removed meanwhile took the hold with it.
    }
    ids->clear();
}

KeptSemaphore::Take KeptSemaphore::take(int timeoutMs, const std::atomic<bool>* stop,
                                        const KeptSemaphore* alongside)
{
    if (!held_.empty())
        return Take::Taken;
    QElapsedTimer clock;
    clock.start();
    for (int pass = 0;; ++pass) {
        if (!refresh()) {
            giveBack(&held_);
            return Take::Failed;
        }
        bool removed = false;
        // Oldest first, the order in which they came into use, as every
        // taker of this daemon takes them.
        const std::vector<int> ids = inUse_;
        for (auto it = ids.begin(); it != ids.end() && !removed; ++it) {
            const int id = *it;
            if (contains(held_, id) || (alongside && contains(alongside->held_, id)))
                continue;
            for (;;) {
                if (stop && stop->load()) {
                    giveBack(&held_);
                    return Take::Stopped;
                }
                struct sembuf op {};
                op.sem_num = 0;
                op.sem_op = -1;
                op.sem_flg = SEM_UNDO;
                int rc;
                const qint64 left = timeoutMs - clock.elapsed();
                if (left <= 0) {
                    op.sem_flg |= IPC_NOWAIT;
                    rc = ::semop(id, &op, 1);
                } else {
                    const qint64 slice = std::min(left, kTakeSliceMs);
                    struct timespec ts {};
                    ts.tv_sec = static_cast<time_t>(slice / 1000);
                    ts.tv_nsec = static_cast<long>((slice % 1000) * 1000000);
                    rc = ::semtimedop(id, &op, 1, &ts);
                }
                if (rc == 0) {
                    held_.push_back(id);
                    break;
                }
                if (errno == EAGAIN) {
                    if (left <= 0) {
                        giveBack(&held_);
                        error_ = QStringLiteral("held by another process");
                        return Take::Busy;
                    }
                    continue;
                }
                if (errno == EINTR)
                    continue;
                if (errno != EIDRM && errno != EINVAL) {
                    setError(&error_, "semop");
                    giveBack(&held_);
                    return Take::Failed;
                }
                // Removed under us: look again which ones are in use.
                removed = true;
                break;
            }
        }
        if (!removed) {
            error_.clear();
            return Take::Taken;
        }
        if (pass >= kTakeReopens) {
            error_ = QStringLiteral("semaphores removed while taken");
            giveBack(&held_);
            return Take::Failed;
        }
    }
}

void KeptSemaphore::release()
{
    giveBack(&held_);
}

SegmentResult createSharedSegment(const QString& key, int size, QString* error)
{
    if (key.isEmpty() || size <= 0) {
        if (error)
            *error = QStringLiteral("empty key or size");
        return SegmentResult::Failed;
    }
    const QByteArray file = QFile::encodeName(sharedMemoryKeyFile(key));
    const int made = makeKeyFile(file);
    if (made < 0) {
        setError(error, "key file");
        return SegmentResult::Failed;
    }
    const key_t ipcKey = ::ftok(file.constData(), 'Q');
    if (ipcKey == -1) {
        setError(error, "ftok");
        return SegmentResult::Failed;
    }
    if (::shmget(ipcKey, static_cast<size_t>(size), 0600 | IPC_CREAT | IPC_EXCL) != -1)
        return SegmentResult::Created;
    const bool exists = errno == EEXIST;
    setError(error, "shmget");
    if (exists)
        return SegmentResult::Exists;
    if (made == 1)
        ::unlink(file.constData());
    return SegmentResult::Failed;
}

bool SharedSegment::attach(const QString& key, QString* error)
{
    if (addr_)
        return true;
    if (key.isEmpty()) {
        if (error)
            *error = QStringLiteral("empty key");
        return false;
    }
    const QByteArray file = QFile::encodeName(sharedMemoryKeyFile(key));
    if (::access(file.constData(), F_OK) != 0) {
        setError(error, "key file");
        return false;
    }
    const key_t ipcKey = ::ftok(file.constData(), 'Q');
    if (ipcKey == -1) {
        setError(error, "ftok");
        return false;
    }
    const int id = ::shmget(ipcKey, 0, 0);
    if (id == -1) {
        setError(error, "shmget");
        return false;
    }
    struct shmid_ds ds {};
    if (::shmctl(id, IPC_STAT, &ds) == -1) {
        setError(error, "shmctl");
        return false;
    }
    void* p = ::shmat(id, nullptr, 0);
    if (p == reinterpret_cast<void*>(-1)) {
        setError(error, "shmat");
        return false;
    }
    addr_ = p;
    id_ = id;
    size_ = static_cast<int>(std::min<size_t>(ds.shm_segsz, 0x7fffffff));
    return true;
}

void SharedSegment::detach()
{
    if (!addr_)
        return;
    ::shmdt(addr_);
    addr_ = nullptr;
    size_ = 0;
    id_ = -1;
}

int namedSegmentId(const QString& key)
{
    if (key.isEmpty())
        return -1;
    const QByteArray file = QFile::encodeName(sharedMemoryKeyFile(key));
    if (::access(file.constData(), F_OK) != 0)
        return -1;
    const key_t ipcKey = ::ftok(file.constData(), 'Q');
    return ipcKey == -1 ? -1 : ::shmget(ipcKey, 0, 0);
}

bool touchFile(const QString& file)
{
    return ::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), nullptr, 0) == 0;
}
