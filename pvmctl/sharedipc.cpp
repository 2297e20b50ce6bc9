/*
 * Builds Qt-compatible key-file names and makes the files, System V semaphores and segments under
 * their ftok keys. It records in a mutex-guarded set which semaphores this process created.
 * KeptSemaphore works on top of this. Each take first calls refresh, which drops removed
 * semaphores, looks the key file up again (possibly remaking it), adds the semaphore it names, and
 * lets go of replaced ones. The take then holds one unit of every semaphore in use, in order, and
 * giveBack returns exactly the units in held_. SharedSegment opens an existing segment only
 * through its key file and detaches without removing it.
 */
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
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <set>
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

// semctl takes its optional fourth argument as this union, which sys/sem.h leaves to the program
// to declare; only val is used here, by SETVAL.
union SemArg {
    int val;
    struct semid_ds* buf;
    unsigned short* array;
};

// Reads errno, so it must run right after the failing call and before any other call can change
// errno; a null error is ignored.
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
    // Only ASCII letters survive, so a key such as "pvm-lock1" contributes "pvmlock", followed by
    // the 40 hex digits of the hash.
    for (const QChar ch : key) {
        if ((ch >= QLatin1Char('a') && ch <= QLatin1Char('z')) || (ch >= QLatin1Char('A') && ch <= QLatin1Char('Z')))
            name += ch;
    }
    name += QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex());
    return QDir::tempPath() + QLatin1Char('/') + name;
}

// Semaphores this process made, so that it removes no other's.
std::mutex& madeMutex()
{
    // Function-local statics are built on first use, thread-safely, whatever the order of static
    // initialisation.
    static std::mutex m;
    return m;
}
std::set<int>& madeIds()
{
    static std::set<int> ids;
    return ids;
}
void noteMade(int id)
{
    std::lock_guard<std::mutex> lock(madeMutex());
    madeIds().insert(id);
}
void forgetMade(int id)
{
    std::lock_guard<std::mutex> lock(madeMutex());
    madeIds().erase(id);
}

bool setSemaphoreValue(int id, int value)
{
    SemArg arg;
    arg.val = value;
    return ::semctl(id, 0, SETVAL, arg) != -1;
}

// Inodes tried at most for a key file that leads to an unused ftok key.
const int kRemakeTries = 16;

// 1 made, 0 there already, -1 failed.
int makeKeyFile(const QByteArray& file)
{
    // O_EXCL tells "made now" from "already there"; an existing file is left untouched. ftok only
    // reads the file's identity, so the file stays empty.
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
    // The same project character is used for every key here, so one file maps to one key whichever
    // function looks it up.
    const key_t ipcKey = ::ftok(file.constData(), 'Q');
    if (ipcKey == -1) {
        setError(error, "ftok");
        return -1;
    }
    // Only a semaphore created by this exclusive call counts as made here and gets initialValue.
    // An existing one keeps its count, so a peer's hold survives.
    int id = ::semget(ipcKey, 1, 0600 | IPC_CREAT | IPC_EXCL);
    bool set = id != -1;
    if (set)
        noteMade(id);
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
    if (set && !setSemaphoreValue(id, initialValue)) {
        setError(error, "semctl");
        return -1;
    }
    return id;
}

int remakeSemaphoreKeyFile(const QString& key, int initialValue, QString* error)
{
    if (key.isEmpty()) {
        if (error)
            *error = QStringLiteral("empty key");
        return -1;
    }
    const QByteArray file = QFile::encodeName(systemSemaphoreKeyFile(key));
    // Files whose key has a semaphore already stay until the end, so that
    // the next try gets another inode.
    std::vector<QByteArray> tried;
    int id = -1;
    QString why;
    // ftok builds the key from the file's device and inode, so a fresh inode can still hit a key
    // in use. That file is kept and another is tried, up to kRemakeTries times.
    for (int i = 0; i < kRemakeTries && id == -1; ++i) {
        QByteArray name = file + ".XXXXXX";
        // The temporary file lies beside the key file, so the later rename stays on one filesystem
        // and swaps the name in a single step.
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) {
            setError(&why, "key file");
            break;
        }
        ::fchmod(fd, 0640);
        ::close(fd);
        const key_t ipcKey = ::ftok(name.constData(), 'Q');
        const int made = ipcKey == -1 ? -1 : ::semget(ipcKey, 1, 0600 | IPC_CREAT | IPC_EXCL);
        if (made == -1) {
            if (ipcKey != -1 && errno == EEXIST) {
                tried.push_back(name);
                continue;
            }
            setError(&why, ipcKey == -1 ? "ftok" : "semget");
            ::unlink(name.constData());
            break;
        }
        // Set before the file takes the key file's place: whoever opens it
        // through the new file finds it ready.
        if (!setSemaphoreValue(made, initialValue)) {
            setError(&why, "semctl");
        } else if (::rename(name.constData(), file.constData()) != 0) {
            setError(&why, "rename");
        } else {
            noteMade(made);
            id = made;
            break;
        }
        ::semctl(made, 0, IPC_RMID);
        ::unlink(name.constData());
        break;
    }
    for (const QByteArray& t : tried)
        ::unlink(t.constData());
    // The loop ended without a hard error only because every try collided.
    if (id == -1 && why.isEmpty())
        why = QStringLiteral("every new key file led to a key in use");
    if (id == -1 && error)
        *error = why;
    return id;
}

bool semaphoreMadeHere(int id)
{
    std::lock_guard<std::mutex> lock(madeMutex());
    return madeIds().count(id) != 0;
}

std::vector<int> semaphoresMadeHere()
{
    std::lock_guard<std::mutex> lock(madeMutex());
    return std::vector<int>(madeIds().begin(), madeIds().end());
}

namespace {
bool semaphoreExists(int id)
{
    // Only EINVAL and EIDRM mean gone. Any other error, such as no permission, counts as existing,
    // so the semaphore is not dropped from use.
    return ::semctl(id, 0, GETVAL) != -1 || (errno != EINVAL && errno != EIDRM);
}

bool contains(const std::vector<int>& ids, int id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool processAlive(long pid)
{
    // Signal 0 only probes the process; EPERM means it lives but belongs to another user.
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// Removes a semaphore that nobody holds, taking it first: a holder that
// gave it back afterwards would otherwise find it gone and, as Qt does, give
// its count to the one its key file names now.
bool removeFreeSemaphore(int id)
{
    struct sembuf op {};
    op.sem_num = 0;
    op.sem_op = -1;
    op.sem_flg = IPC_NOWAIT | SEM_UNDO;
    // IPC_NOWAIT makes the take fail at once when someone holds the semaphore (count 0), so a held
    // one is never removed.
    if (::semop(id, &op, 1) != 0)
        return false;
    if (::semctl(id, 0, IPC_RMID) == 0)
        return true;
    // When removal fails, the unit just taken is returned so the count is as before.
    op.sem_op = 1;
    op.sem_flg = SEM_UNDO;
    ::semop(id, &op, 1);
    return false;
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
    // Units held under the old key are given back before the key changes; otherwise they could
    // never be released.
    release();
    key_ = key;
    inUse_.clear();
}

bool KeptSemaphore::refresh()
{
    // Removed semaphores are forgotten everywhere first, so later checks never query a dead id.
    for (auto it = inUse_.begin(); it != inUse_.end();) {
        if (semaphoreExists(*it)) {
            ++it;
            continue;
        }
        forgetMade(*it);
        otherUser_.erase(*it);
        it = inUse_.erase(it);
    }
    noteUsers();
    // This may create the key file and a semaphore at count 1 when they are missing.
    int named = keptSemaphoreId(key_, 1, &error_);
    // The named semaphore is one the other key already uses, so this key gets a new key file and
    // semaphore instead. remakeFailed_ keeps a persisting failure to one log line.
    if (named != -1 && apart_ && contains(apart_->inUse_, named)) {
        QString why;
        const int fresh = remakeSemaphoreKeyFile(key_, 1, &why);
        if (fresh != -1) {
            qDebug().noquote() << "semaphore key file of" << key_ << "named semaphore" << named
                               << "of the other key; made again with semaphore" << fresh;
            named = fresh;
            remakeFailed_ = false;
        } else if (!remakeFailed_) {
            qDebug().noquote() << "semaphore key file of" << key_ << "names semaphore" << named
                               << "of the other key and cannot be made again:" << why;
            remakeFailed_ = true;
        }
    }
    if (named == -1)
        return !inUse_.empty();
    // Example: with inUse_ {A} and the key file now naming B, inUse_ becomes {A,B} and every take
    // holds both.
    if (!contains(inUse_, named)) {
        if (!inUse_.empty()) {
            qDebug().noquote() << "semaphore key file no longer names the semaphore in use:" << key_
                               << "in use" << idList(inUse_) << "named" << named << "(both taken from now on)";
        }
        inUse_.push_back(named);
        noteUsers();
    }
    letGoUnused(named);
    return true;
}

void KeptSemaphore::noteUsers()
{
    const long self = static_cast<long>(::getpid());
    for (int id : inUse_) {
        // GETPID gives the process of the last semop. Only other processes are recorded, each one
        // overwriting the earlier entry for that id.
        const long pid = ::semctl(id, 0, GETPID);
        if (pid > 0 && pid != self)
            otherUser_[id] = pid;
    }
}

bool KeptSemaphore::usedElsewhere(int id) const
{
    const auto it = otherUser_.find(id);
    if (it != otherUser_.end() && processAlive(it->second))
        return true;
    // Waiters for a decrease or for zero count as use.
    if (::semctl(id, 0, GETNCNT) > 0 || ::semctl(id, 0, GETZCNT) > 0)
        return true;
    // Held, and not by this object.
    return !contains(held_, id) && ::semctl(id, 0, GETVAL) == 0;
}

void KeptSemaphore::letGoUnused(int named)
{
    // Removal needs every condition at once: replaced, not held here, made here, not used by the
    // other key, and no other user.
    for (auto it = inUse_.begin(); it != inUse_.end();) {
        const int id = *it;
        const bool removable = id != named && !contains(held_, id) && semaphoreMadeHere(id) &&
                               !(apart_ && contains(apart_->inUse_, id)) && !usedElsewhere(id);
        if (!removable || !removeFreeSemaphore(id)) {
            ++it;
            continue;
        }
        qDebug().noquote() << "semaphore" << id << "of" << key_ << "removed: replaced and no longer used";
        forgetMade(id);
        otherUser_.erase(id);
        it = inUse_.erase(it);
    }
    // Past the bound, ids are only dropped from use, not removed. find_if runs from the front, so
    // the oldest eligible goes first; with 9 in use and a bound of 8, one is dropped.
    while (static_cast<int>(inUse_.size()) > kMaxInUse) {
        auto drop = std::find_if(inUse_.begin(), inUse_.end(), [&](int id) {
            return id != named && !contains(held_, id) && !usedElsewhere(id);
        });
        if (drop == inUse_.end()) {
            // overBound_ keeps this message to one line until the count falls back within the
            // bound.
            if (!overBound_)
                qDebug().noquote() << "semaphores of" << key_ << "in use:" << idList(inUse_)
                                   << "more than" << kMaxInUse << ", all used by other processes";
            overBound_ = true;
            return;
        }
        qDebug().noquote() << "semaphore" << *drop << "of" << key_ << "no longer taken: more than" << kMaxInUse
                           << "in use and no other process uses it";
        otherUser_.erase(*drop);
        inUse_.erase(drop);
    }
    overBound_ = false;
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
            // A signal interrupts the call without returning the unit, so it is repeated. Other
            // errors end the attempt for that id.
            rc = ::semop(id, &op, 1);
        } while (rc == -1 && errno == EINTR);
        // A semaphore removed meanwhile took the hold with it.
    }
    ids->clear();
}

KeptSemaphore::Take KeptSemaphore::take(int timeoutMs, const std::atomic<bool>* stop,
                                        const KeptSemaphore* alongside)
{
    // An existing hold counts as taken without a new wait; holds are not counted, so a single
    // release frees it.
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
        // held_ survives a restarted pass, so the semaphores already held are skipped and not
        // taken twice.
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
                // All semaphores share one budget from the first pass. With timeoutMs 50 the waits
                // are 20, 20 and 10 ms, then one IPC_NOWAIT try. With 0, only that try is made.
                const qint64 left = timeoutMs - clock.elapsed();
                if (left <= 0) {
                    op.sem_flg |= IPC_NOWAIT;
                    rc = ::semop(id, &op, 1);
                } else {
                    const qint64 slice = std::min(left, kTakeSliceMs);
                    struct timespec ts {};
                    // A slice of 20 ms gives tv_sec 0 and tv_nsec 20000000.
                    ts.tv_sec = static_cast<time_t>(slice / 1000);
                    ts.tv_nsec = static_cast<long>((slice % 1000) * 1000000);
                    rc = ::semtimedop(id, &op, 1, &ts);
                }
                if (rc == 0) {
                    held_.push_back(id);
                    break;
                }
                // For a timed wait EAGAIN means the slice ran out. The loop goes round again,
                // checking stop and the remaining time.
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
        // Passes 0 to 3 allow up to four refreshes before giving up.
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
    // Exclusive creation gives the segment a size only when it is new. An existing segment is
    // reported as Exists and left unchanged.
    if (::shmget(ipcKey, static_cast<size_t>(size), 0600 | IPC_CREAT | IPC_EXCL) != -1)
        return SegmentResult::Created;
    const bool exists = errno == EEXIST;
    // error also gets the shmget reason when the result is Exists.
    setError(error, "shmget");
    if (exists)
        return SegmentResult::Exists;
    // Only a key file created by this call is removed, so a peer's file stays.
    if (made == 1)
        ::unlink(file.constData());
    return SegmentResult::Failed;
}

bool SharedSegment::attach(const QString& key, QString* error)
{
    // An attached object returns true without looking at key.
    if (addr_)
        return true;
    if (key.isEmpty()) {
        if (error)
            *error = QStringLiteral("empty key");
        return false;
    }
    const QByteArray file = QFile::encodeName(sharedMemoryKeyFile(key));
    // Checked before ftok so that a missing file is reported as "key file".
    if (::access(file.constData(), F_OK) != 0) {
        setError(error, "key file");
        return false;
    }
    const key_t ipcKey = ::ftok(file.constData(), 'Q');
    if (ipcKey == -1) {
        setError(error, "ftok");
        return false;
    }
    // Size 0 opens the existing segment whatever its size; IPC_STAT then supplies the real size.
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
    // Clamped so that a segment over 2 GiB still fits the int size.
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
    // Like attach, this never creates anything; a missing file or segment gives -1.
    return ipcKey == -1 ? -1 : ::shmget(ipcKey, 0, 0);
}

bool touchFile(const QString& file)
{
    // Null times set both access and modification time to now.
    return ::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), nullptr, 0) == 0;
}
