#pragma once
// Exchange of the vehicle-state record and the display application's
// heartbeat and flags through the 64-byte block "PvmSharedMemory5", in a
// thread of its own ("ShareMemThread").

#include "sharedipc.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>

class DeviceDatasManager;
class QFileSystemWatcher;
class QThread;
class QTimer;

struct SharedMemoryOptions {
    QString key = QStringLiteral("PvmSharedMemory5");
    QString semaphoreKey = QStringLiteral("PvmSemaphore");
    int segmentSize = 64;
    // Exchange rhythm: 1000 ms on the sender side, 100 ms on the peer side
    // when left at 0.
    int exchangeIntervalMs = 0;
    // The heartbeat counts as stalled after this much monotonic time
    // without a change.
    qint64 stallMs = 10000;
    // Longest wait for either semaphore. A peer that holds one longer costs
    // the exchange, which then counts as one with a still heartbeat.
    int lockWaitMs = 200;
    // The key files of the block and its two semaphores lie in the
    // temporary folder; they are touched this often, so that an age-based
    // cleaner does not take them for unused (0: never).
    int keyTouchIntervalMs = 10 * 60 * 1000;
    // Monotonic milliseconds; a steady clock when empty.
    std::function<qint64()> clock;
    // Record keeper; DeviceDatasManager::self() when null.
    DeviceDatasManager* manager = nullptr;
};

class SharedMemoryControl : public QObject {
    Q_OBJECT
public:
    explicit SharedMemoryControl(bool isSender,
                                 const SharedMemoryOptions& options = SharedMemoryOptions());
    // Stops the exchange thread and waits for it; call from the creating thread.
    ~SharedMemoryControl() override;

    int getAVMRunCount() const { return AVMRunCount.load(); }
    void setAVMRunCount(int count) { AVMRunCount.store(count); }
    void updatemAVMRunCount();

    bool getIsTurnSwitchEnable() const { return isTurnSwitchEnable.load(); }
    void setIsTurnSwitchEnable(bool on);
    bool getIsAVMInited() const { return isAVMInited.load(); }
    void setIsAVMInited(bool on);
    bool getIsSlogEnable() const { return isSlogEnable.load(); }
    void setIsSlogEnable(bool on) { isSlogEnable.store(on); }

    void logCharArray(const char* data, int len);

    bool isInitOK() const { return initOK; }
    // Exchanges performed (including failed attaches), for monitoring.
    int exchangeCount() const { return exchanges.load(); }
    int stallCountValue() const { return stallCount.load(); }

signals:
    void avmInitOkSignal();
    void turnSwitchSignal();
    void avmStopSignal(bool stop);

public slots:
    void runSlot();
    void on_runTimerOut();
    void on_DeviceDataChanged();

private slots:
    // Run by the exchange thread as it finishes: hands this object to the
    // thread in handBackTo.
    void stopInThread();
    // A semaphore key file went away (a peer's Qt object that had made it
    // closed, or a cleaner removed it). Made again at once, with a semaphore
    // when it names none, so that a peer that starts next finds both and
    // only opens them.
    void keyFileChanged(const QString& path);
    void touchKeyFiles();

private:
    qint64 nowMs() const;
    // Logs when the block's key file no longer names the attached block.
    void checkSegmentKeyFile();
    // An exchange at which the heartbeat could not be seen or did not move.
    void heartbeatStill();

    SharedSegment segment;
    // "PvmSemaphore", and the segment's lock (the semaphore QSharedMemory
    // names after the segment key).
    KeptSemaphore semaphore;
    KeptSemaphore segmentLock;
    // Set by the destructor: a wait in progress gives up, queued exchanges
    // do nothing.
    std::atomic<bool> stopping{false};
    // The destructor's thread, which the exchange thread hands this object
    // back to.
    std::atomic<QThread*> handBackTo{nullptr};
    // Set by the destructor once its quit has returned.
    std::atomic<bool> quitSent{false};
    // Set by the exchange thread once it has torn its part down.
    std::atomic<bool> handedBack{false};
    // The last exchange found a semaphore held to the end of its wait.
    bool lockBlocked = false;
    int lockFailures = 0;
    bool isSender;
    bool initOK = false;
    QThread* thread = nullptr;
    QTimer* runTimer = nullptr;
    QFileSystemWatcher* keyWatcher = nullptr;
    QTimer* touchTimer = nullptr;
    // The block's key file was last seen naming another block (or none).
    bool segmentKeyLost = false;
    char* buffer = nullptr;
    bool changeExchange = false;
    std::atomic<bool> isSlogEnable{false};
    std::atomic<bool> isAVMInited{false};
    std::atomic<bool> isTurnSwitchEnable{false};
    std::atomic<int> AVMRunCount{1};
    std::atomic<int> stallCount{0};
    bool avmStopped = false;

    SharedMemoryOptions options;
    DeviceDatasManager* manager = nullptr;
    QElapsedTimer steady;
    qint64 lastBeatMs = 0;
    bool firstIn = true;
    int errorlog = 0;
    std::atomic<int> exchanges{0};
};
