#pragma once
// Sandbox shared by the daemon's tests: a temporary root of fake device and
// sysfs files, a runner that records commands instead of running them, and
// unique shared-memory keys and CAN channels. The sandbox is installed when
// the test binary loads, before any test runs, so no test can reach the real
// devices or run a real command.

#include "commandrunner.h"

#include <QByteArray>
#include <QCanBusDevice>
#include <QElapsedTimer>
#include <QMutex>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <initializer_list>
#include <memory>
#include <vector>

class RecordingRunner : public CommandRunner {
public:
    struct Entry {
        QString cmd;
        qint64 atMs;
    };
    RecordingRunner() { clock_.start(); }
    int run(const QString& cmd) override;
    bool capture(const QString& cmd, QByteArray* out) override;

    QStringList commands() const;
    QList<Entry> entries() const;
    void clear();
    // Output returned by capture().
    void setCaptureOutput(const QByteArray& out, bool ok = true);

private:
    mutable QMutex mutex_;
    QList<Entry> entries_;
    QElapsedTimer clock_;
    QByteArray captureOut_;
    bool captureOk_ = true;
};

class PvmSandboxTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Absolute path of a file under the fake root.
    QString rootFile(const QString& abs) const;
    void writeFile(const QString& abs, const QByteArray& content) const;
    QByteArray readFile(const QString& abs) const;
    void setGpio(unsigned int n, bool value) const;
    QByteArray gpioValue(unsigned int n) const;

    QString root() const { return dir_->path(); }

    std::unique_ptr<QTemporaryDir> dir_;
    std::shared_ptr<RecordingRunner> runner;
};

// A board at rest: switch released, both locks high, ACC off. Output lines
// exist only where a suite adds them: a write to a missing one fails, as on
// a board without that line.
class PvmBoardTest : public PvmSandboxTest {
protected:
    void SetUp() override;
    // Empty value files of the named output GPIOs.
    void addOutputs(std::initializer_list<unsigned int> gpios) const;
};

// The whole daemon's set-up: the board at rest with the backlight output and
// the watchdog device, and keys of its shared block and semaphore that no
// other test uses.
class PvmDaemonTest : public PvmBoardTest {
protected:
    void SetUp() override;

    QString shmKey, semKey;
};

// Keys no other test or program uses.
QString uniqueKey(const char* what);
// A virtualcan interface of this test process.
QString virtualCanInterface(int channel = 0);
// A device on the same virtual bus, connected and registered with the server.
std::unique_ptr<QCanBusDevice> connectVirtualCan(const QString& iface);
// Bounds a wait for an event that comes long before on any machine: only a
// hang runs into it.
const int kHangMs = 30000;

// Runs the event loop until pred holds or ms pass.
bool waitFor(const std::function<bool()>& pred, int ms = kHangMs);

// A precise single-shot timer of the test, started when made, that notes when
// it fires. The event loop fires due timers in the order of their due times,
// however late the process gets to them (a busy machine, a stopped process):
// a product timer due before the mark has fired when the mark fires, and one
// due after it has not. Timing checks on that order cannot be upset by load.
class TimerMark {
public:
    explicit TimerMark(int ms);
    TimerMark(const TimerMark&) = delete;
    TimerMark& operator=(const TimerMark&) = delete;
    bool fired() const { return fired_; }
    // Runs f once, inside the firing: it sees what the timers due before the
    // mark did and nothing of those due after it, however late the firing.
    void onFire(std::function<void()> f) { action_ = std::move(f); }

private:
    QTimer timer_;
    bool fired_ = false;
    std::function<void()> action_;
};

// Runs the event loop until a mark of ms fires: every timer of this thread
// due before then has fired too. False only on a hang.
bool runTimersFor(int ms);

// A display application in a process of its own whose every wait for a
// semaphore is bounded (the stand-in program given). It opens the exchange
// semaphore and the block's lock through their key files when it starts,
// as Qt's objects do, and answers one command at a time (see the program).
class BoundedDisplaySide {
public:
    explicit BoundedDisplaySide(const char* program) : program_(QString::fromLocal8Bit(program)) {}
    ~BoundedDisplaySide();
    BoundedDisplaySide(const BoundedDisplaySide&) = delete;
    BoundedDisplaySide& operator=(const BoundedDisplaySide&) = delete;

    // Waits at most waitMs for each semaphore.
    bool start(const QString& segmentKey, const QString& semaphoreKey, int waitMs = 1000);
    // "first", "second", "give", ...: its one-line answer, "no answer" when
    // none comes within a few seconds.
    QByteArray ask(const char* command);
    // The record's speed byte; with `take`, read under both locks (moving
    // the heartbeat). -1 when busy.
    int speed(bool take);
    // The semaphores it uses: exchange, then lock.
    std::vector<int> ids();
    // Ends it (the kernel gives back what it holds) and waits for its end.
    bool end();

private:
    QByteArray answer();

    QString program_;
    QProcess proc_;
};
