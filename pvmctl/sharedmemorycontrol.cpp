#include "sharedmemorycontrol.h"

#include "devicedatasmanager.h"
#include "sharedipc.h"

#include <QDebug>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>
#include <cstring>

namespace {
const int kRecordLen = 28;
const int kChangeRestartMs = 1000;
// Failed takes are logged the first time and then every this many.
const int kLockFailureLogEvery = 20;
// Second look after a key file went away.
const int kKeyRecheckMs = 50;
}  // namespace

SharedMemoryControl::SharedMemoryControl(bool sender, const SharedMemoryOptions& opts)
    : QObject(nullptr), isSender(sender), options(opts)
{
    steady.start();
    manager = options.manager ? options.manager : DeviceDatasManager::self().data();
    // The segment, its lock semaphore (named after it) and the exchange
    // semaphore are shared with the display application: made here, ahead
    // of any Qt object of a peer that comes later, and taken by plain semop
    // calls, so that nothing of this process ever removes them.
    for (const QString& k : {options.key, options.semaphoreKey}) {
        QString why;
        if (!keepSystemSemaphore(k, 1, &why))
            qDebug() << "sharedMemory semaphore not kept" << k << why;
    }

    if (isSender) {
        // Not QSharedMemory::create(): it would take the lock semaphore over
        // and reset it under a peer that holds it. The exchange attaches.
        QString why;
        if (createSharedSegment(options.key, options.segmentSize, &why) != SegmentResult::Created)
            qDebug() << "sharedMemory error create" << why;
        // Attached at once: a peer's QSharedMemory removes a block (and its
        // key file) that nobody else is attached to when it detaches.
        segment.attach(options.key);
    } else {
        isTurnSwitchEnable.store(true);
    }

    semaphore.setKey(options.semaphoreKey);
    segmentLock.setKey(options.key);
    // A display application takes the exchange semaphore, then the lock: if
    // one key could lead to the other's semaphore, two of them opened before
    // and after that could take the same two in opposite orders.
    semaphore.keepApartFrom(&segmentLock);
    segmentLock.keepApartFrom(&semaphore);
    initOK = true;
    qDebug() << "sharedMemory ShareMemInitOK ";
    buffer = new char[kRecordLen];
    std::memset(buffer, 0, kRecordLen);
    lastBeatMs = nowMs();

    thread = new QThread();
    thread->setObjectName(QStringLiteral("ShareMemThread"));
    moveToThread(thread);
    connect(thread, &QThread::started, this, &SharedMemoryControl::runSlot);
    // Run by the exchange thread itself once its loop has ended.
    connect(thread, &QThread::finished, this, &SharedMemoryControl::stopInThread, Qt::DirectConnection);
    thread->start(QThread::InheritPriority);
}

SharedMemoryControl::~SharedMemoryControl()
{
    stopping.store(true);
    if (thread) {
        // The exchange thread ends its loop, then tears its timers down,
        // detaches and hands this object back to the caller's thread
        // (stopInThread, on its way out). Nothing is queued to it from here:
        // a call and its hand-back pass through Qt's own futex, which
        // ThreadSanitizer cannot see, and so do the quit's wake-up and the
        // closing of the thread's wake-up descriptor after it. The atomics
        // state the order Qt keeps.
        handBackTo.store(QThread::currentThread(), std::memory_order_release);
        thread->quit();
        quitSent.store(true, std::memory_order_release);
        if (QThread::currentThread() != thread) {
            thread->wait();
            (void)handedBack.load(std::memory_order_acquire);
        }
        delete thread;
        thread = nullptr;
    }
    segmentLock.release();
    semaphore.release();
    segment.detach();
    delete[] buffer;
    qDebug() << "~SharedMemoryControl";
}

void SharedMemoryControl::stopInThread()
{
    QThread* target = handBackTo.load(std::memory_order_acquire);
    // The quit's wake-up is written under a lock this thread takes before it
    // gets here, so the wait is at most the rest of that call.
    if (target)
        while (!quitSent.load(std::memory_order_acquire))
            QThread::yieldCurrentThread();
    delete runTimer;
    runTimer = nullptr;
    delete keyWatcher;
    keyWatcher = nullptr;
    delete touchTimer;
    touchTimer = nullptr;
    segment.detach();
    if (target && target != QThread::currentThread())
        moveToThread(target);
    handedBack.store(true, std::memory_order_release);
}

qint64 SharedMemoryControl::nowMs() const
{
    return options.clock ? options.clock() : steady.elapsed();
}

void SharedMemoryControl::runSlot()
{
    runTimer = new QTimer(this);
    connect(runTimer, &QTimer::timeout, this, &SharedMemoryControl::on_runTimerOut);
    int interval = options.exchangeIntervalMs > 0 ? options.exchangeIntervalMs
                                                  : (isSender ? 1000 : 100);
    runTimer->start(interval);

    keyWatcher = new QFileSystemWatcher(this);
    connect(keyWatcher, &QFileSystemWatcher::fileChanged, this, &SharedMemoryControl::keyFileChanged);
    keyFileChanged(QString());

    if (options.keyTouchIntervalMs > 0) {
        touchTimer = new QTimer(this);
        connect(touchTimer, &QTimer::timeout, this, &SharedMemoryControl::touchKeyFiles);
        touchTimer->start(options.keyTouchIntervalMs);
        touchKeyFiles();
    }
}

void SharedMemoryControl::touchKeyFiles()
{
    if (stopping.load())
        return;
    for (const QString& file : {systemSemaphoreKeyFile(options.key), systemSemaphoreKeyFile(options.semaphoreKey),
                                sharedMemoryKeyFile(options.key)})
        touchFile(file);
}

void SharedMemoryControl::checkSegmentKeyFile()
{
    // The exchange stays with the block it is attached to, as the display
    // application does; one that starts now cannot find that block.
    const bool lost = namedSegmentId(options.key) != segment.id();
    if (lost && !segmentKeyLost)
        qDebug() << "sharedMemory key file no longer names the block in use" << sharedMemoryKeyFile(options.key);
    segmentKeyLost = lost;
}

void SharedMemoryControl::keyFileChanged(const QString& path)
{
    if (stopping.load() || !keyWatcher)
        return;
    for (const QString& k : {options.key, options.semaphoreKey}) {
        keepSystemSemaphore(k, 1);
        const QString file = systemSemaphoreKeyFile(k);
        if (!keyWatcher->files().contains(file) && QFileInfo::exists(file))
            keyWatcher->addPath(file);
    }
    // At once rather than at the next exchange: a key file that now leads to
    // the other key's semaphore is made again before a display application
    // that starts meanwhile opens it. Nothing is held between exchanges.
    semaphore.refresh();
    segmentLock.refresh();
    // Qt removes the key file first and the semaphore just after it; a file
    // made again in between can lead to the old semaphore, so look again
    // once that has gone too.
    if (!path.isEmpty())
        QTimer::singleShot(kKeyRecheckMs, keyWatcher, [this] { keyFileChanged(QString()); });
}

void SharedMemoryControl::updatemAVMRunCount()
{
    int v = AVMRunCount.load() + 1;
    if (v > 254)
        v = 1;
    AVMRunCount.store(v);
}

void SharedMemoryControl::setIsTurnSwitchEnable(bool on)
{
    isTurnSwitchEnable.store(on);
    if (isSender)
        qDebug() << "==== " << "setIsTurnSwitchEnable" << " isTurnSwitchEnable "
                 << (on ? "true" : "false");
}

void SharedMemoryControl::setIsAVMInited(bool on)
{
    isAVMInited.store(on);
    qDebug() << "==== " << "setIsAVMInited" << " isAVMInited " << (on ? "true" : "false");
}

void SharedMemoryControl::logCharArray(const char* data, int len)
{
    if (!isSlogEnable.load())
        return;
    QString line = isSender ? QStringLiteral("Send ") : QStringLiteral(" Rvc ");
    line += QStringLiteral("size ") + QString::number(len);
    for (int i = 0; i < len; ++i)
        line += QStringLiteral(" %1 ").arg(static_cast<unsigned char>(data[i]), 2, 16,
                                           QLatin1Char('0'));
    qDebug().noquote() << line;
}

void SharedMemoryControl::on_DeviceDataChanged()
{
    if (runTimer)
        runTimer->stop();
    changeExchange = true;
    on_runTimerOut();
    changeExchange = false;
    if (runTimer)
        runTimer->start(options.exchangeIntervalMs > 0 ? options.exchangeIntervalMs
                                                       : kChangeRestartMs);
}

void SharedMemoryControl::on_runTimerOut()
{
    if (!initOK || stopping.load())
        return;
    // Counted once the exchange is over, whichever way it ends: whoever sees
    // the count move can read what the exchange wrote.
    const auto counted = qScopeGuard([this] { exchanges.fetch_add(1); });

    if (!segment.isAttached()) {
        QString why;
        // The block is the sender's: made again when it is gone.
        if (isSender)
            createSharedSegment(options.key, options.segmentSize);
        if (!segment.attach(options.key, &why)) {
            if (errorlog % 20 == 0)
                qDebug() << "sharedMemory error attach" << why;
            ++errorlog;
            return;
        }
    }
    checkSegmentKeyFile();

    // Every wait is bounded: a display application frozen while holding a
    // semaphore must not stop the exchange, or the watchdog would be fed
    // for it. A record change that comes while the peer was last seen
    // holding on does not wait at all; the rhythm's next exchange carries
    // the record anyway.
    const int waitMs = changeExchange && lockBlocked ? 0 : options.lockWaitMs;
    const KeptSemaphore::Take acquired = semaphore.take(waitMs, &stopping);
    if (acquired == KeptSemaphore::Take::Stopped)
        return;
    if (acquired != KeptSemaphore::Take::Taken) {
        // The lock's key file is looked at on every exchange all the same.
        segmentLock.refresh();
        if (lockFailures++ % kLockFailureLogEvery == 0)
            qDebug() << "acquire failed" << semaphore.errorString();
        lockBlocked = acquired == KeptSemaphore::Take::Busy;
        if (isSender)
            heartbeatStill();
        return;
    }

    bool initedBecameTrue = false;
    bool turnChanged = false;
    const KeptSemaphore::Take locked = segmentLock.take(waitMs, &stopping, &semaphore);
    if (locked == KeptSemaphore::Take::Stopped) {
        semaphore.release();
        return;
    }
    if (locked != KeptSemaphore::Take::Taken) {
        if (lockFailures++ % kLockFailureLogEvery == 0)
            qDebug() << "lock failed " << segmentLock.errorString();
        lockBlocked = locked == KeptSemaphore::Take::Busy;
        if (isSender)
            heartbeatStill();
    } else {
        lockBlocked = false;
        lockFailures = 0;
        char* d = segment.data();
        const int n = segment.size();
        if (isSender) {
            if (firstIn) {
                std::memset(d, 0, static_cast<size_t>(n));
                firstIn = false;
            }
            if (n >= kRecordLen) {
                manager->structToCharArray(buffer);
                std::memcpy(d, buffer, kRecordLen);
            }
            // A segment shorter than the trailer has no heartbeat or flags.
            if (n >= 4) {
                const int h = static_cast<unsigned char>(d[n - 4]);
                const bool turn = d[n - 3] == 1;
                const bool inited = d[n - 2] == 1;
                const bool slog = d[n - 1] == 1;

                if (h == AVMRunCount.load()) {
                    heartbeatStill();
                } else {
                    stallCount.store(0);
                    lastBeatMs = nowMs();
                    if (avmStopped) {
                        avmStopped = false;
                        emit avmStopSignal(false);
                    }
                    AVMRunCount.store(h);
                    logCharArray(d, n);
                }
                if (slog != isSlogEnable.load()) {
                    setIsSlogEnable(slog);
                    logCharArray(d, n);
                }
                if (inited != isAVMInited.load()) {
                    setIsAVMInited(inited);
                    logCharArray(d, n);
                    initedBecameTrue = inited;
                }
                if (turn != isTurnSwitchEnable.load()) {
                    setIsTurnSwitchEnable(turn);
                    turnChanged = true;
                }
            }
        } else {
            if (n < kRecordLen) {
                qDebug() << "too small shareSize " << n;
            } else {
                manager->charArrayToStruct(d, kRecordLen);
                d[n - 1] = isSlogEnable.load() ? 1 : 0;
                d[n - 2] = isAVMInited.load() ? 1 : 0;
                d[n - 3] = isTurnSwitchEnable.load() ? 1 : 0;
                d[n - 4] = static_cast<char>(AVMRunCount.load() & 0xFF);
            }
        }
        segmentLock.release();
    }
    semaphore.release();

    if (isSender) {
        if (changeExchange)
            logCharArray(buffer, kRecordLen);
        if (initedBecameTrue)
            emit avmInitOkSignal();
        if (turnChanged)
            emit turnSwitchSignal();
    } else if (manager->handleRcvDataChanged()) {
        manager->structToCharArray(buffer);
        logCharArray(buffer, kRecordLen);
    }
}

void SharedMemoryControl::heartbeatStill()
{
    int c = stallCount.load() + 1;
    if (c > 9)
        c = 11;
    stallCount.store(c);
    // Stalled only after the heartbeat stood still for the whole stall
    // time: record changes add exchanges, so a count alone would fire early
    // on a healthy peer.
    if (nowMs() - lastBeatMs >= options.stallMs && !avmStopped) {
        avmStopped = true;
        emit avmStopSignal(true);
    }
}
