/*
 * Test support for the data maintenance pages. A Qt message handler keeps every debug line in
 * gLog, so tests can pick out notes and log lines. An inotify watcher records which folder entries
 * were opened, and helpers poll /proc and pid files. FixtureRunner records every command, fakes
 * reboot and lets real runs happen only below the temporary root. MediumTest installs that runner,
 * a fake mounted medium and the serial number in SetUp, and puts the global settings back in
 * TearDown.
 */
#include "fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <cstdio>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QStringList gLog;

void captureMessage(QtMsgType, const QMessageLogContext&, const QString& message)
{
    // Every message is kept, whatever its type. DATAMAINT_TEST_VERBOSE also echoes it to stderr.
    gLog.append(message);
    if (qEnvironmentVariableIsSet("DATAMAINT_TEST_VERBOSE"))
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

}  // namespace

void installLogCapture()
{
    qInstallMessageHandler(captureMessage);
}

QStringList& capturedLog()
{
    return gLog;
}

void clearLog()
{
    gLog.clear();
}

QStringList capturedNotes()
{
    // Everything after the prefix is kept, leading and trailing blanks included. Notes therefore
    // compare with their spaces, as in the backup success note.
    const QString prefix = QStringLiteral("=== updateLabelNote ");
    QStringList notes;
    for (const QString& line : gLog)
        if (line.startsWith(prefix))
            notes.append(line.mid(prefix.size()));
    return notes;
}

QStringList logLinesWith(const QString& needle)
{
    QStringList lines;
    for (const QString& line : gLog)
        if (line.contains(needle))
            lines.append(line);
    return lines;
}

// If inotify_init1 fails, mFd stays negative: watch() then returns false and drain() reads
// nothing.
OpenWatch::OpenWatch() : mFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

OpenWatch::~OpenWatch()
{
    if (mFd >= 0)
        ::close(mFd);
}

bool OpenWatch::watch(const QString& dir)
{
    if (mFd < 0)
        return false;
    // Stores the cleaned path. wasOpened and openedNodes clean their argument too, so the strings
    // compare equal.
    const QString clean = QDir::cleanPath(dir);
    // IN_CREATE and IN_MOVED_TO are watched only to reset an entry to unopened when a new one
    // takes its name.
    const int wd = ::inotify_add_watch(mFd, QFile::encodeName(clean).constData(),
                                       IN_OPEN | IN_CREATE | IN_MOVED_TO);
    if (wd < 0)
        return false;
    mDirs.insert(wd, clean);
    return true;
}

void OpenWatch::drain()
{
    // Aligned so that each event header read in place from the buffer is properly aligned.
    alignas(struct inotify_event) char buf[16384];
    for (;;) {
        const ssize_t n = ::read(mFd, buf, sizeof buf);
        // The descriptor is non-blocking, so read fails once the queue is empty and that ends the
        // drain.
        if (n <= 0)
            return;
        for (ssize_t off = 0; off < n;) {
            const auto* ev = reinterpret_cast<const struct inotify_event*>(buf + off);
            // Only events that name an entry inside a watched folder count. Events on the folder
            // itself carry no name (len 0).
            if (ev->len > 0 && mDirs.contains(ev->wd)) {
                const QString path = mDirs.value(ev->wd) + "/" + QFile::decodeName(ev->name);
                // A new entry under an old name starts unopened.
                if (ev->mask & (IN_CREATE | IN_MOVED_TO))
                    mOpened.remove(path);
                if (ev->mask & IN_OPEN)
                    mOpened.insert(path);
            }
            // Each record is the fixed header followed by len bytes of name, padding included.
            off += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
        }
    }
}

bool OpenWatch::wasOpened(const QString& path)
{
    drain();
    return mOpened.contains(QDir::cleanPath(path));
}

QStringList OpenWatch::openedNodes(const QString& dir)
{
    drain();
    QStringList nodes;
    const QStringList names =
        QDir(dir).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString path = QDir::cleanPath(dir) + "/" + name;
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        // Only FIFOs, device nodes and sockets remain. lstat keeps a symbolic link from being
        // judged by its target.
        if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode))
            continue;
        if (mOpened.contains(path))
            nodes.append(name);
    }
    return nodes;
}

bool processGone(qint64 pid, int waitMs)
{
    // A non-positive pid is never reported gone, so a missing pid file (readPidFile gives 0) is
    // not taken for an ended process.
    if (pid <= 0)
        return false;
    QElapsedTimer t;
    t.start();
    for (;;) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        // No /proc entry means there is no such process.
        if (!stat.open(QIODevice::ReadOnly))
            return true;
        // "pid (comm) S ...": the state follows the last parenthesis.
        const QByteArray line = stat.readAll();
        const int close = line.lastIndexOf(')');
        // The state is found after the last ')' because the command name may itself contain one.
        // For '42 (sh) Z 1 …', close+2 is 'Z': ended but not reaped.
        if (close >= 0 && close + 2 < line.size() && line[close + 2] == 'Z')
            return true;
        // With waitMs 0 the state is checked exactly once.
        if (t.elapsed() >= waitMs)
            return false;
        QTest::qWait(10);
    }
}

qint64 readPidFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    // Content that is not a number gives 0, the same as a missing file.
    return f.readAll().trimmed().toLongLong();
}

FixtureRunner::FixtureRunner(QString root) : mRoot(std::move(root)) {}

CommandResult FixtureRunner::run(const QString& program, const QStringList& arguments,
                                 int startTimeoutMs, int finishTimeoutMs, CommandScope scope)
{
    // Every call is recorded and shown to onCall before anything else, refused ones included.
    const Call call {program, arguments, finishTimeoutMs, scope};
    calls.append(call);
    if (onCall)
        onCall(call);
    CommandResult result;
    if (isReboot(program)) {
        // Recorded only: the real command must never run from a test.
        result.started = true;
        result.finished = true;
        result.exitCode = 0;
        if (onReturn)
            onReturn(call, result);
        return result;
    }
    // canonicalFilePath resolves links and .. and is empty for a missing path. A path that leads
    // out of the root, or one that does not exist, is refused as not started.
    const QString canonical = QFileInfo(program).canonicalFilePath();
    const QString rootCanonical = QFileInfo(mRoot).canonicalFilePath();
    if (mRoot.isEmpty() || rootCanonical.isEmpty() || canonical.isEmpty() ||
        !canonical.startsWith(rootCanonical + "/")) {
        result.errorString = QStringLiteral("refused by the test runner");
        if (onReturn)
            onReturn(call, result);
        return result;
    }
    int limit = finishTimeoutMs;
    // Caps the page's limit. A limit of 30000 with a cap of 1000 runs with 1000, and a negative
    // limit also gets the cap.
    if (finishLimitCapMs >= 0 && (limit < 0 || limit > finishLimitCapMs))
        limit = finishLimitCapMs;
    result = SystemCommandRunner::run(program, arguments, startTimeoutMs, limit, scope);
    if (onReturn)
        onReturn(call, result);
    return result;
}

bool FixtureRunner::afterStart(pid_t, CommandResult* result)
{
    // Without failWait the base goes on waiting as usual.
    if (!failWait)
        return true;
    // The base ends the command as at its limit.
    result->errorString = QStringLiteral("wait failed");
    return false;
}

bool FixtureRunner::isReboot(const QString& program) const
{
    // Matches the bare name, the program Utils reports for reboot, and any path ending in
    // /sbin/reboot under a root prefix.
    return program == QLatin1String("reboot") || program == Utils::rebootProgram() ||
           program.endsWith(QLatin1String("/sbin/reboot"));
}

int FixtureRunner::rebootCalls() const
{
    int n = 0;
    for (const Call& c : calls)
        if (isReboot(c.program))
            ++n;
    return n;
}

QList<FixtureRunner::Call> FixtureRunner::scriptCalls() const
{
    QList<Call> scripts;
    for (const Call& c : calls)
        if (!isReboot(c.program))
            scripts.append(c);
    return scripts;
}

void MediumTest::SetUp()
{
    ASSERT_TRUE(mDir.isValid());
    runner = new FixtureRunner(mDir.path());
    // The previous runner is saved so TearDown can put it back before deleting this one.
    previousRunner = Utils::commandRunner();
    Utils::setCommandRunner(runner);
    Utils::setRootPrefix(mDir.path());
    // Divides every page delay by 100, so countdowns take milliseconds.
    Utils::setDelayDivisor(100);
    Utils::setSDevType(0);
    Utils::setSDevControlType(0);
    qputenv("snum", "SN123");
    QDir().mkpath(medium() + "/run/data");
    // Writes the fake mount table under the root, so the pages see both media mounted.
    setMounted(true);
    // Drops any lines logged during setup, so tests see only their own run.
    clearLog();
}

void MediumTest::TearDown()
{
    Utils::setCommandRunner(previousRunner);
    Utils::setRootPrefix(QStringLiteral("/"));
    Utils::setDelayDivisor(1);
    Utils::setSDevType(0);
    Utils::setSDevControlType(0);
    // Deleted only after the previous runner is installed again.
    delete runner;
    runner = nullptr;
}

void MediumTest::setMounted(bool mounted) const
{
    // The table always holds a proc line. mounted adds both media.
    QByteArray table = "proc /proc proc rw 0 0\n";
    if (mounted)
        table += "/dev/sda1 /mnt/usb/sda1 vfat rw 0 0\n/dev/mmcblk1p1 /mnt/sdcard/mmcblk1p1 vfat "
                 "rw 0 0\n";
    writeFile(root() + "/proc/mounts", table);
}

QString MediumTest::medium() const
{
    return root() + "/mnt/usb/sda1";
}

QString MediumTest::deviceFolder() const
{
    // Reads snum at call time, so it follows qputenv and qunsetenv made by a test.
    return medium() + "/run/data/data-" + QString::fromLocal8Bit(qgetenv("snum"));
}

void MediumTest::writeFile(const QString& path, const QByteArray& content) const
{
    // Creates the parent folders first, so any path below the root can be written.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(content);
}

void MediumTest::writeScript(const QString& name, const QString& body, bool executable) const
{
    const QString path = medium() + "/run/" + name;
    QString text = body;
    text.replace(QStringLiteral("@ROOT@"), root());
    writeFile(path, text.toUtf8());
    // Owner read and write in both cases. The execute bits are the only difference.
    QFile::Permissions perms =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    if (executable)
        perms |= QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    QFile::setPermissions(path, perms);
}

void MediumTest::prepareScriptCase(const QString& name, const QString& body, bool executable,
                                   bool failWait)
{
    // An empty body writes nothing. The script is absent only if the caller removed or never wrote
    // it.
    if (!body.isEmpty())
        writeScript(name, body, executable);
    runner->calls.clear();
    // Set on every case, so a failed wait does not carry over to the next case.
    runner->failWait = failWait;
    clearLog();
}

QString MediumTest::sh(const QString& command) const
{
    QProcess p;
    p.start(QStringLiteral("/bin/sh"), QStringList {"-c", command});
    // A limit of -1 waits however long the command takes.
    p.waitForFinished(-1);
    EXPECT_EQ(p.exitCode(), 0) << command.toStdString() << "\n"
                               << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString MediumTest::md5sum(const QString& path) const
{
    // md5sum prints the digest, then spaces and the path. The first field is the digest.
    return sh("md5sum '" + path + "'").section(' ', 0, 0);
}

bool MediumTest::waitForReboot(int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    // qWait runs the event loop, so the page's timers and the countdown go on while this polls
    // every 2 ms.
    while (runner->rebootCalls() == 0 && t.elapsed() < timeoutMs)
        QTest::qWait(2);
    return runner->rebootCalls() > 0;
}

void MediumTest::spin(int ms)
{
    QTest::qWait(ms);
}
