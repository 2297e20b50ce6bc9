#include "pvmtestenv.h"

#include "serdescontrol.h"
#include "sharedipc.h"
#include "systemroot.h"

#include <QCanBus>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QTcpServer>
#include <QElapsedTimer>
#include <QTest>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

int RecordingRunner::run(const QString& cmd)
{
    QMutexLocker lock(&mutex_);
    entries_.append({cmd, clock_.elapsed()});
    return 0;
}

bool RecordingRunner::capture(const QString& cmd, QByteArray* out)
{
    QMutexLocker lock(&mutex_);
    entries_.append({cmd, clock_.elapsed()});
    if (out)
        *out = captureOut_;
    return captureOk_;
}

QStringList RecordingRunner::commands() const
{
    QMutexLocker lock(&mutex_);
    QStringList l;
    for (const Entry& e : entries_)
        l << e.cmd;
    return l;
}

QList<RecordingRunner::Entry> RecordingRunner::entries() const
{
    QMutexLocker lock(&mutex_);
    return entries_;
}

void RecordingRunner::clear()
{
    QMutexLocker lock(&mutex_);
    entries_.clear();
}

void RecordingRunner::setCaptureOutput(const QByteArray& out, bool ok)
{
    QMutexLocker lock(&mutex_);
    captureOut_ = out;
    captureOk_ = ok;
}

namespace {
QStringList& keysHandedOut()
{
    static QStringList keys;
    return keys;
}

key_t ipcKeyOf(const QString& file)
{
    return ::ftok(QFile::encodeName(file).constData(), 'Q');
}

// The daemon leaves its semaphores (and, after a kill, its segment) in
// place for the display application; the tests' own keys go at exit.
void removeIpcObjects(const QString& key)
{
    const QString semFile = systemSemaphoreKeyFile(key);
    const key_t semKey = ipcKeyOf(semFile);
    if (semKey != -1) {
        const int id = ::semget(semKey, 1, 0);
        if (id != -1)
            ::semctl(id, 0, IPC_RMID);
    }
    QFile::remove(semFile);
    QString shmFile = semFile;
    shmFile.replace(QStringLiteral("/qipc_systemsem_"), QStringLiteral("/qipc_sharedmemory_"));
    const key_t shmKey = ipcKeyOf(shmFile);
    if (shmKey != -1) {
        const int id = ::shmget(shmKey, 0, 0);
        if (id != -1)
            ::shmctl(id, IPC_RMID, nullptr);
    }
    QFile::remove(shmFile);
}

// Process-wide sandbox, in place before main() runs.
struct ProcessSandbox {
    QTemporaryDir dir;
    // The temporary folder of this process and the programs it starts, where
    // Qt and the daemon put their key files. An ftok key holds only the low
    // 16 bits of the key file's inode: on a disk file system a removed file's
    // inode is handed out again at once, so a key file of another test
    // process running meanwhile could lead to this one's semaphores (and its
    // clean-up remove them). A memory file system numbers its inodes onwards.
    std::unique_ptr<QTemporaryDir> keyDir;
    ProcessSandbox()
    {
        setSystemRoot(dir.path());
        setCommandRunner(std::make_shared<RecordingRunner>());
        const QFileInfo shm(QStringLiteral("/dev/shm"));
        if (shm.isDir() && shm.isWritable()) {
            keyDir = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/pvmtest-XXXXXX"));
            if (keyDir->isValid())
                qputenv("TMPDIR", QFile::encodeName(keyDir->path()));
        }
    }
};
ProcessSandbox& processSandbox()
{
    static ProcessSandbox s;
    return s;
}
const bool g_sandboxReady = (processSandbox(), true);

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "pvmctl_tests";
        static char* argv[] = {name, nullptr};
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = new QCoreApplication(argc, argv);
    }
    void TearDown() override
    {
        for (const QString& key : keysHandedOut())
            removeIpcObjects(key);
        // Also those whose key file went since (a Qt object that made the key
        // file removes it when it closes, whatever semaphore it names by then).
        for (int id : semaphoresMadeHere())
            ::semctl(id, 0, IPC_RMID);
        delete app_;
        app_ = nullptr;
    }

private:
    QCoreApplication* app_ = nullptr;
};
::testing::Environment* const g_qtEnv = ::testing::AddGlobalTestEnvironment(new QtEnvironment);
}  // namespace

void PvmSandboxTest::SetUp()
{
    (void)g_sandboxReady;
    dir_ = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(dir_->isValid());
    setSystemRoot(dir_->path());
    runner = std::make_shared<RecordingRunner>();
    setCommandRunner(runner);
}

void PvmSandboxTest::TearDown()
{
    // Back to the process sandbox, never to the real root or runner.
    setSystemRoot(processSandbox().dir.path());
    setCommandRunner(std::make_shared<RecordingRunner>());
    dir_.reset();
}

QString PvmSandboxTest::rootFile(const QString& abs) const
{
    return dir_->path() + abs;
}

void PvmSandboxTest::writeFile(const QString& abs, const QByteArray& content) const
{
    const QString p = rootFile(abs);
    QDir().mkpath(QFileInfo(p).path());
    QFile f(p);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

QByteArray PvmSandboxTest::readFile(const QString& abs) const
{
    QFile f(rootFile(abs));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

void PvmSandboxTest::setGpio(unsigned int n, bool value) const
{
    writeFile(QStringLiteral("/sys/class/gpio/gpio%1/value").arg(n), value ? "1\n" : "0\n");
}

QByteArray PvmSandboxTest::gpioValue(unsigned int n) const
{
    return readFile(QStringLiteral("/sys/class/gpio/gpio%1/value").arg(n));
}

void PvmBoardTest::SetUp()
{
    PvmSandboxTest::SetUp();
    setGpio(SerdesControl::GpioSwitch, false);
    setGpio(SerdesControl::GpioDeserLock, true);
    setGpio(SerdesControl::GpioSerLock, true);
    setGpio(SerdesControl::GpioAcc, false);
}

void PvmBoardTest::addOutputs(std::initializer_list<unsigned int> gpios) const
{
    for (unsigned int out : gpios)
        writeFile(QStringLiteral("/sys/class/gpio/gpio%1/value").arg(out), "");
}

void PvmDaemonTest::SetUp()
{
    PvmBoardTest::SetUp();
    addOutputs({150u});
    writeFile("/dev/watchdog", "");
    shmKey = uniqueKey("shm");
    semKey = uniqueKey("sem");
}

QString uniqueKey(const char* what)
{
    static int counter = 0;
    const QString key = QStringLiteral("pvmtest_%1_%2_%3").arg(what).arg(::getpid()).arg(++counter);
    keysHandedOut() << key;
    return key;
}

QString virtualCanInterface(int channel)
{
    // One virtual bus server per test process, on a port of its own.
    static quint16 port = [] {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }();
    return QStringLiteral("tcp://127.0.0.1:%1/can%2").arg(port).arg(channel);
}

std::unique_ptr<QCanBusDevice> connectVirtualCan(const QString& iface)
{
    QString err;
    std::unique_ptr<QCanBusDevice> dev(QCanBus::instance()->createDevice(QStringLiteral("virtualcan"), iface, &err));
    if (!dev)
        return nullptr;
    dev->connectDevice();
    if (!waitFor([&] { return dev->state() == QCanBusDevice::ConnectedState; }))
        return nullptr;
    return dev;
}

bool waitFor(const std::function<bool()>& pred, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QTest::qWait(2);
    }
    return true;
}

TimerMark::TimerMark(int ms)
{
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        fired_ = true;
        // Taken out before it runs: it runs once.
        const std::function<void()> action = std::move(action_);
        action_ = nullptr;
        if (action)
            action();
    });
    timer_.start(ms);
}

bool runTimersFor(int ms)
{
    const TimerMark mark(ms);
    return waitFor([&] { return mark.fired(); }, ms + kHangMs);
}

namespace {
// Longest wait for one answer of a bounded display side.
const int kBoundedSideAnswerMs = 5000;
}  // namespace

BoundedDisplaySide::~BoundedDisplaySide()
{
    if (proc_.state() != QProcess::NotRunning && !end()) {
        proc_.kill();
        proc_.waitForFinished(kBoundedSideAnswerMs);
    }
}

bool BoundedDisplaySide::start(const QString& segmentKey, const QString& semaphoreKey, int waitMs)
{
    proc_.start(program_, {segmentKey, semaphoreKey, QString::number(waitMs)});
    return proc_.waitForStarted(kBoundedSideAnswerMs) && answer() == "ready";
}

QByteArray BoundedDisplaySide::ask(const char* command)
{
    proc_.write(command);
    proc_.write("\n");
    return answer();
}

int BoundedDisplaySide::speed(bool take)
{
    const QByteArray a = ask(take ? "beat" : "speed");
    return a.startsWith("speed ") ? a.mid(6).toInt() : -1;
}

std::vector<int> BoundedDisplaySide::ids()
{
    const QList<QByteArray> parts = ask("ids").split(' ');
    if (parts.size() != 3)
        return {};
    return {parts[1].toInt(), parts[2].toInt()};
}

bool BoundedDisplaySide::end()
{
    proc_.closeWriteChannel();
    return proc_.waitForFinished(kBoundedSideAnswerMs);
}

QByteArray BoundedDisplaySide::answer()
{
    QElapsedTimer t;
    t.start();
    while (!proc_.canReadLine()) {
        if (t.elapsed() > kBoundedSideAnswerMs || proc_.state() == QProcess::NotRunning)
            return QByteArrayLiteral("no answer");
        proc_.waitForReadyRead(50);
    }
    return proc_.readLine().trimmed();
}
