#pragma once
// System V objects shared with the display application, made so that they
// outlive the daemon.
//
// Qt removes a system semaphore and its key file when the object that
// created them is destroyed, even while another process still holds or
// waits on it; QSharedMemory::create() moreover takes over the segment's
// lock semaphore and sets it to 1 whoever holds it. The daemon therefore
// uses no Qt object on them at all: it makes the key files and semaphores
// under Qt's names itself, takes and releases them with plain semop calls
// (SEM_UNDO, so the kernel gives back a hold of a killed process) and never
// removes the ones the key files name (only a replaced one of its own that
// nobody uses any more, see KeptSemaphore). A Qt object of the display
// application that finds them in place only opens them and removes nothing.

#include <QByteArray>
#include <QString>
#include <atomic>
#include <map>
#include <vector>

// Key file that QSystemSemaphore(key) hands to ftok(); the lock semaphore of
// QSharedMemory(key) uses the same one.
QString systemSemaphoreKeyFile(const QString& key);
// Key file of QSharedMemory(key) (its nativeKey()).
QString sharedMemoryKeyFile(const QString& key);

// Makes sure the key file and the semaphore of `key` exist and returns the
// semaphore's id. A semaphore made here, or one left at 0 by a creator that
// died before setting it, gets `initialValue`; an existing one keeps its
// count. -1, with a reason in `error`, when either cannot be made.
int keptSemaphoreId(const QString& key, int initialValue, QString* error = nullptr);
inline bool keepSystemSemaphore(const QString& key, int initialValue, QString* error = nullptr)
{
    return keptSemaphoreId(key, initialValue, error) != -1;
}

// Makes the key file of `key` again under an inode of its own, with a fresh
// semaphore (`initialValue`) under the new ftok key, and returns that
// semaphore's id. The new file replaces the old one in one rename, so the
// key file never goes missing. -1, with a reason in `error`, when no file
// leads to a key that no semaphore has yet, or the file cannot be made.
int remakeSemaphoreKeyFile(const QString& key, int initialValue, QString* error = nullptr);

// Whether this process made the semaphore (and it was not removed since).
bool semaphoreMadeHere(int id);
// The semaphores this process made and has not seen removed.
std::vector<int> semaphoresMadeHere();

// One unit of a kept semaphore (initial count 1), taken with a bounded wait.
//
// A key file gone is not a semaphore gone: a temporary-folder cleaner may
// remove it, and whoever makes it again gets another inode and so another
// ftok key. A Qt peer keeps the semaphore it opened until that is removed,
// so the semaphore in use is kept for as long as it exists. Every take also
// looks the key file up again (making it and its semaphore when missing);
// when it names another semaphore, that one joins the ones in use and a take
// holds them all: a display application that started since then opened the
// new one, the one that was running still uses the old one. A semaphore
// that is removed (as a Qt peer removes what it made) drops out; with none
// left, the one the key file names is used. A release goes to the
// semaphores that were taken, so no count ever lands on a replacement.
//
// A replaced semaphore (one the key file no longer names) that this process
// made is removed once no other process uses it: a Qt peer that still has it
// open moves to the one its key file names at its next take. Another
// process uses a semaphore while it holds it, waits on it, or was seen as
// its last user (the kernel records the last process that operated on it)
// and still lives.
class KeptSemaphore {
public:
    enum class Take { Taken, Busy, Stopped, Failed };
    // Semaphores kept in use beyond which one that no other process uses is
    // let go, the oldest first. Those that other processes use are never let
    // go for the bound.
    static constexpr int kMaxInUse = 8;

    explicit KeptSemaphore(const QString& key = QString()) : key_(key) {}
    ~KeptSemaphore() { release(); }
    KeptSemaphore(const KeptSemaphore&) = delete;
    KeptSemaphore& operator=(const KeptSemaphore&) = delete;

    void setKey(const QString& key);
    // Keeps this key's semaphores apart from `other`'s: a key file found
    // naming a semaphore in use under the other key (the two files swapped
    // inodes, by a rename or by removals that handed out the inodes again)
    // is made again at once under a fresh inode, with a fresh semaphore. A
    // display application that opens the two afterwards then never takes the
    // other key's semaphore first, as one opened before would take it second.
    void keepApartFrom(const KeptSemaphore* other) { apart_ = other; }
    // Looks the key file up again: drops removed semaphores, removes the
    // replaced ones that are no longer used, and adds the one it names.
    // Every take does this first. False when there is no semaphore to use.
    bool refresh();
    // Waits at most `timeoutMs` (0: one try) for one unit of every semaphore
    // in use. The wait runs in short slices; `stop`, when set, ends it early
    // with Stopped. Busy: a holder kept one of them for the whole time; what
    // was taken meanwhile is given back. Semaphores that `alongside` holds
    // already are not taken again (key files swapped by their removal can
    // name the other key's semaphore).
    Take take(int timeoutMs, const std::atomic<bool>* stop = nullptr,
              const KeptSemaphore* alongside = nullptr);
    void release();
    bool isHeld() const { return !held_.empty(); }
    // The semaphores in use, oldest first; the last is the one the key file
    // named at the last take.
    const std::vector<int>& semaphoreIds() const { return inUse_; }
    QString errorString() const { return error_; }

private:
    void giveBack(std::vector<int>* ids);
    // Notes the last user of each semaphore in use when it is another process.
    void noteUsers();
    bool usedElsewhere(int id) const;
    // Removes the replaced ones this process made that nobody else uses, then
    // lets go of those beyond the bound that nobody else uses.
    void letGoUnused(int named);

    QString key_;
    const KeptSemaphore* apart_ = nullptr;
    std::vector<int> inUse_;
    std::vector<int> held_;
    // Last user seen of each semaphore in use, when that was another process.
    std::map<int, long> otherUser_;
    bool remakeFailed_ = false;
    bool overBound_ = false;
    QString error_;
};

enum class SegmentResult { Created, Exists, Failed };
// Creates the segment of QSharedMemory(key) with `size` bytes, read-write
// for its owner, without touching its lock semaphore. Exists leaves the
// segment as it is.
SegmentResult createSharedSegment(const QString& key, int size, QString* error = nullptr);

// The segment the key file of QSharedMemory(key) names now, -1 when the file
// or the segment is missing.
int namedSegmentId(const QString& key);

// Sets a file's access and modification times to now, so that an age-based
// cleaner of the temporary folder sees it in use. False when it is missing.
bool touchFile(const QString& file);

// A read-write attachment to the segment of QSharedMemory(key). Detaching
// never removes the segment.
class SharedSegment {
public:
    SharedSegment() = default;
    ~SharedSegment() { detach(); }
    SharedSegment(const SharedSegment&) = delete;
    SharedSegment& operator=(const SharedSegment&) = delete;

    bool attach(const QString& key, QString* error = nullptr);
    void detach();
    bool isAttached() const { return addr_ != nullptr; }
    // The kernel's id of the attached segment, -1 when detached.
    int id() const { return id_; }
    char* data() const { return static_cast<char*>(addr_); }
    int size() const { return size_; }

private:
    void* addr_ = nullptr;
    int size_ = 0;
    int id_ = -1;
};
