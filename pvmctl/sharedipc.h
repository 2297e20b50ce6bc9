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
// removes them. A Qt object of the display application that finds them in
// place only opens them and removes nothing.

#include <QByteArray>
#include <QString>
#include <atomic>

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

// One unit of a kept semaphore (initial count 1), taken with a bounded wait.
// Every take looks the semaphore up again by its key file, so the daemon
// follows a key file that a peer removed and made anew, and makes both again
// when they are gone. A release goes to the semaphore that was taken, so no
// count ever lands on a replacement.
class KeptSemaphore {
public:
    enum class Take { Taken, Busy, Stopped, Failed };

    explicit KeptSemaphore(const QString& key = QString()) : key_(key) {}
    ~KeptSemaphore() { release(); }
    KeptSemaphore(const KeptSemaphore&) = delete;
    KeptSemaphore& operator=(const KeptSemaphore&) = delete;

    void setKey(const QString& key);
    // Waits at most `timeoutMs` (0: one try) for the unit. The wait runs in
    // short slices; `stop`, when set, ends it early with Stopped. Busy: a
    // holder kept it for the whole time.
    Take take(int timeoutMs, const std::atomic<bool>* stop = nullptr);
    void release();
    bool isHeld() const { return heldId_ != -1; }
    QString errorString() const { return error_; }

private:
    QString key_;
    int heldId_ = -1;
    QString error_;
};

enum class SegmentResult { Created, Exists, Failed };
// Creates the segment of QSharedMemory(key) with `size` bytes, read-write
// for its owner, without touching its lock semaphore. Exists leaves the
// segment as it is.
SegmentResult createSharedSegment(const QString& key, int size, QString* error = nullptr);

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
    char* data() const { return static_cast<char*>(addr_); }
    int size() const { return size_; }

private:
    void* addr_ = nullptr;
    int size_ = 0;
};
