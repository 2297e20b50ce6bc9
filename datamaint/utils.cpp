/*
 * Keeps process-wide settings, and builds on them helpers that read files and run commands. The
 * settings are the medium and control types, the root prefix under which system paths are
 * resolved, the command runner and a delay divisor. The medium mount point, the version file and
 * /proc/mounts are all resolved through systemPath, so setting the root prefix first sends those
 * lookups into another tree. The file readers go through openRegularFile, which refuses anything
 * that is not a regular file before opening it. Commands run only through the installed
 * CommandRunner: runReboot and runScript reach it via runCommand, and with no runner set nothing
 * starts.
 */
#include "utils.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Both types start at 0, which selects the USB mount point and control type 0.
int Utils::sDevType = 0;
int Utils::sDevControlType = 0;

namespace {

// With "/" as the root, systemPath yields the plain absolute path.
QString gRootPrefix = QStringLiteral("/");
CommandRunner* gRunner = nullptr;
// A divisor of 1 leaves every delay unchanged.
int gDelayDivisor = 1;

const char kVersionFile[] = "/etc/version.cfg";

QString mediumMountPoint(int devType)
{
    // Any type other than 1 (that is, 0 or 2) gives the USB mount point.
    return devType == 1 ? QStringLiteral("/mnt/sdcard/mmcblk1p1") : QStringLiteral("/mnt/usb/sda1");
}

// A mount point as "/proc/mounts" writes it: blank, tab, newline and
// backslash as a backslash and three octal digits.
QByteArray unescapeMountField(const QByteArray& field)
{
    // For example, the field "/mnt/my\040disk" becomes "/mnt/my disk", since octal 040 is 32, a
    // blank.
    QByteArray out;
    for (int i = 0; i < field.size(); ++i) {
        // The condition needs three characters after the backslash. A backslash without them, or
        // followed by non-octal text, is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int c = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out.append(static_cast<char>(c));
                // This skips the three digits here, and the loop's own increment moves past the
                // last one.
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return out;
}

}  // namespace

Utils::Utils(QObject* parent) : QObject(parent) {}

Utils::~Utils() = default;

int Utils::getSDevType()
{
    return sDevType;
}

void Utils::setSDevType(int type)
{
    // The unsigned cast turns negatives into huge values, so one comparison covers 0..2. An
    // out-of-range value keeps the previous type and logs nothing.
    if (static_cast<unsigned>(type) <= 2u) {
        sDevType = type;
        qDebug().noquote() << "==="
                           << "setSDevType" << type;
    }
}

int Utils::getSDevControlType()
{
    return sDevControlType;
}

void Utils::setSDevControlType(int type)
{
    // The same unsigned test, here for the range 0..3.
    if (static_cast<unsigned>(type) <= 3u) {
        sDevControlType = type;
        qDebug().noquote() << "==="
                           << "setSDevControlType" << type;
    }
}

QString Utils::getDevicePath()
{
    // For example, root "/tmp/box" with type 1 gives "/tmp/box/mnt/sdcard/mmcblk1p1".
    return systemPath(mediumMountPoint(sDevType));
}

bool Utils::checkUpgradeDirExists()
{
    // isDir is false both for a missing path and for a regular file with that name.
    return QFileInfo(getDevicePath() + "/run/upgrade").isDir();
}

QString Utils::getVerStr()
{
    // __DATE__ and __TIME__ are fixed when this source is compiled. Only the "Ver: " prefix goes
    // through translation.
    return QCoreApplication::translate("Utils", "Ver: ") + QStringLiteral(__DATE__) + "_" +
           QStringLiteral(__TIME__);
}

QString Utils::calculateFileMD5(const QString& path)
{
    QFile file;
    // This refuses a missing, unreadable or non-regular path, and a FIFO or device node is never
    // opened.
    if (!openRegularFile(&file, path)) {
        qDebug().noquote() << "Failed to open file:" << path;
        return QString();
    }
    QCryptographicHash hash(QCryptographicHash::Md5);
    // addData reads the device to its end. The error check also catches a read that failed part
    // way.
    if (!hash.addData(&file) || file.error() != QFileDevice::NoError) {
        file.close();
        qDebug().noquote() << "Failed to calculate MD5:" << path;
        return QString();
    }
    file.close();
    // The result is 32 lower-case hex digits, the form md5Matches and extractMD5FromFile expect.
    return QString::fromLatin1(hash.result().toHex());
}

QString Utils::ReadVersionFromFile()
{
    const QString path = systemPath(QString::fromLatin1(kVersionFile));
    const QByteArray native = QFile::encodeName(path);
    QFile regular;
    std::FILE* f = nullptr;
    // The type check and open happen through openRegularFile. The descriptor is then duplicated,
    // so the FILE owns its own copy and closing the QFile below does not close it.
    if (openRegularFile(&regular, path)) {
        const int fd = ::dup(regular.handle());
        if (fd >= 0) {
            f = ::fdopen(fd, "rb");
            // No FILE took the duplicate, so it is closed here.
            if (!f)
                ::close(fd);
        }
        regular.close();
    }
    if (!f) {
        // The same message covers a missing file, a non-regular file and a failed dup or fdopen.
        std::printf("Open failed:%s\n", native.constData());
        std::fflush(stdout);
        return QString();
    }
    QByteArray line;
    int c;
    // This reads byte by byte up to the first line feed only. A carriage return is kept, so
    // "V2.1\r\n" yields "V2.1\r".
    while ((c = std::fgetc(f)) != EOF) {
        if (c == '\n')
            break;
        line.append(static_cast<char>(c));
    }
    // This is true only when the very first read hit end of file, as with an empty file.
    const bool readNothing = line.isEmpty() && c == EOF;
    std::fclose(f);
    if (readNothing) {
        std::printf("Read failed:%s\n", native.constData());
        std::fflush(stdout);
        return QString();
    }
    // The text is cut at the first NUL, e.g. "V2\0.1" gives "V2".
    const int nul = line.indexOf('\0');
    if (nul >= 0)
        line.truncate(nul);
    return QString::fromUtf8(line);
}

QString Utils::extractMD5FromFile(const QString& path)
{
    QFile file;
    if (!openRegularFile(&file, path)) {
        qDebug().noquote() << "Failed to open MD5 file:" << path;
        return QString();
    }
    // Read no further than a sane line: the first line of a huge file is
    // refused, not loaded.
    QByteArray head = file.read(kMaxMd5LineBytes + 1);
    file.close();
    // With a line feed inside the read, the line ends there. Without one, a full read of bound+1
    // bytes means the line is too long, and a shorter read is a final line with no line end.
    const int end = head.indexOf('\n');
    if (end >= 0) {
        head.truncate(end);
    } else if (head.size() > kMaxMd5LineBytes) {
        qDebug().noquote() << "MD5 line too long:" << path;
        return QString();
    }
    QString line = QString::fromUtf8(head);
    // Dropping trailing carriage returns lets CRLF files match like LF files.
    while (line.endsWith('\r'))
        line.chop(1);
    if (line.isEmpty()) {
        qDebug().noquote() << "MD5 file is empty:" << path;
        return QString();
    }
    // The pattern is unanchored and accepts lower case only. The first 32-digit run anywhere in
    // the line wins, and a longer run yields its first 32 digits. An upper-case digest finds no
    // match.
    static const QRegularExpression digest(QStringLiteral("([0-9a-f]{32})"));
    const QRegularExpressionMatch m = digest.match(line);
    if (!m.hasMatch()) {
        qDebug().noquote() << "No valid MD5 found in line:" << line;
        return QString();
    }
    return m.captured(1);
}

bool Utils::openRegularFile(QFile* file, const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    // Decide by the type before opening: opening a device node can have
    // effects of its own, and a FIFO would wait for a writer.
    struct stat before {};
    // stat follows symbolic links, so a link is judged by its target and a link to a FIFO is
    // refused here too.
    if (::stat(native.constData(), &before) != 0 || !S_ISREG(before.st_mode))
        return false;
    // O_NONBLOCK and the identity check below cover a file swapped for
    // something else between the two calls.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    // The same device and inode as the earlier stat show the path still names the file that was
    // checked.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != before.st_dev ||
        st.st_ino != before.st_ino) {
        ::close(fd);
        return false;
    }
    // Clearing O_NONBLOCK gives ordinary blocking reads. If the flags cannot be read, they are
    // left as they are.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // On success the QFile owns the descriptor and closes it. On failure it is closed here.
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

bool Utils::isMediumMounted()
{
    const QString mountPoint = mediumMountPoint(sDevType);
    const QByteArray path = QFile::encodeName(systemPath(mountPoint));
    struct stat self {
    }, parent {};
    // The mount point must exist as a directory; otherwise the medium counts as not mounted.
    if (::stat(path.constData(), &self) != 0 || !S_ISDIR(self.st_mode))
        return false;
    // A device number different from the parent's means something is mounted on the point, and
    // then the table is not read.
    if (::stat((path + "/..").constData(), &parent) == 0 && parent.st_dev != self.st_dev)
        return true;
    QFile mounts;
    if (!openRegularFile(&mounts, systemPath(QStringLiteral("/proc/mounts"))))
        return false;
    // At most 1 MiB of the table is read.
    const QByteArray table = mounts.read(1 << 20);
    // The table lists paths without the root prefix, so the bare mount point is compared.
    const QByteArray wanted = QFile::encodeName(mountPoint);
    for (const QByteArray& line : table.split('\n')) {
        // simplified turns runs of blanks into single spaces. Only the second field, the mount
        // point, is compared, so a listed parent or a matching device field does not count.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 2 && unescapeMountField(fields[1]) == wanted)
            return true;
    }
    return false;
}

QString Utils::noMediumNote()
{
    return QCoreApplication::translate("Utils", "未檢測到存儲設備");
}

QString Utils::rebootProgram()
{
    // Trailing slashes are stripped but a lone "/" is kept. So "/tmp/box///" becomes "/tmp/box",
    // and "/" stays "/".
    QString root = gRootPrefix;
    while (root.size() > 1 && root.endsWith('/'))
        root.chop(1);
    // Root "/" gives the bare name "reboot"; any other root gives its own sbin/reboot.
    return root == QLatin1String("/") ? QStringLiteral("reboot") : root + "/sbin/reboot";
}

bool Utils::md5Matches(const QString& calculated, const QString& stored)
{
    // An empty digest, as the readers return on failure, never matches, not even another empty
    // one. The comparison is case-sensitive.
    return !calculated.isEmpty() && calculated == stored;
}

void Utils::setRootPrefix(const QString& root)
{
    // An empty root is taken as "/".
    gRootPrefix = root.isEmpty() ? QStringLiteral("/") : root;
}

QString Utils::rootPrefix()
{
    return gRootPrefix;
}

QString Utils::systemPath(const QString& absolutePath)
{
    QString root = gRootPrefix;
    // All trailing slashes go, so root "/" becomes empty and the path is returned as given.
    while (root.endsWith('/'))
        root.chop(1);
    return root + absolutePath;
}

void Utils::setCommandRunner(CommandRunner* runner)
{
    // The pointer is stored as it is; nothing here deletes it.
    gRunner = runner;
}

CommandRunner* Utils::commandRunner()
{
    return gRunner;
}

CommandResult Utils::runCommand(const QString& program, const QStringList& arguments,
                                int startTimeoutMs, int finishTimeoutMs, CommandScope scope)
{
    // With no runner installed, the result carries only an error string, which the tests read as
    // not started.
    if (!gRunner) {
        CommandResult refused;
        refused.errorString = QStringLiteral("no command runner installed");
        qDebug().noquote() << "Error: no command runner for" << program;
        return refused;
    }
    return gRunner->run(program, arguments, startTimeoutMs, finishTimeoutMs, scope);
}

CommandResult Utils::runReboot()
{
    // This allows 30 s to start, sets no finish limit (-1), and runs the command detached.
    return runCommand(rebootProgram(), QStringList(), 30000, -1, CommandScope::Detached);
}

ScriptRun Utils::runScript(const QString& operation, const QString& scriptPath,
                           const QStringList& arguments, int timeLimitMs)
{
    qDebug().noquote() << "===" << operation << scriptPath;
    ScriptRun run;
    const QFileInfo info(scriptPath);
    // Missing, non-regular and non-executable scripts each get their own outcome before anything
    // is run.
    if (!info.exists()) {
        qDebug().noquote() << "Error: Script does not exist -" << scriptPath;
        run.outcome = ScriptOutcome::Missing;
        return run;
    }
    if (!info.isFile() || !info.isExecutable()) {
        qDebug().noquote() << "Error: Script is not executable -" << scriptPath;
        run.outcome = ScriptOutcome::NotExecutable;
        return run;
    }
    const CommandResult r =
        runCommand(scriptPath, arguments, 30000, timeLimitMs, CommandScope::Owned);
    if (!r.started) {
        qDebug().noquote() << "Error: Failed to start script -" << r.errorString;
        run.outcome = ScriptOutcome::NotStarted;
        return run;
    }
    // A run that started but did not finish counts as WaitFailed. The timeout and interruption
    // flags only add log lines.
    if (!r.finished) {
        qDebug().noquote() << "Error: Script execution timed out or encountered an error -"
                           << r.errorString;
        if (r.timedOut)
            qDebug().noquote() << "Error: Script ended after its time limit of" << timeLimitMs
                               << "ms -" << scriptPath;
        if (r.interrupted)
            qDebug().noquote() << "Error: Script ended as the program is ending -" << scriptPath;
        run.outcome = ScriptOutcome::WaitFailed;
        return run;
    }
    qDebug().noquote() << "Script execution completed";
    // Only the tail of each stream was kept: the lines before it are counted.
    if (r.standardOutputLeftOut > 0)
        qDebug().noquote()
            << "Standard Output: "
            << QStringLiteral("(%1 bytes before this left out)").arg(r.standardOutputLeftOut);
    // Empty parts are kept so blank output lines are logged as they came.
    const QStringList lines = QString::fromUtf8(r.standardOutput).split('\n', Qt::KeepEmptyParts);
    for (const QString& piece : lines)
        qDebug().noquote() << "Standard Output: " << piece;
    if (r.standardErrorLeftOut > 0)
        qDebug().noquote()
            << "Error Output:"
            << QStringLiteral("(%1 bytes before this left out)").arg(r.standardErrorLeftOut);
    qDebug().noquote() << "Error Output:" << QString::fromUtf8(r.standardError);
    qDebug() << "Exit Status:" << r.exitStatus;
    qDebug() << "Exit Code:" << r.exitCode;
    run.outcome = ScriptOutcome::Finished;
    run.exitCode = r.exitCode;
    // A script killed by a signal has not succeeded, whatever its code reads.
    if (r.exitStatus == QProcess::CrashExit && run.exitCode == 0)
        run.exitCode = 1;
    return run;
}

void Utils::setDelayDivisor(int divisor)
{
    // Values below 1 become 1, so delay never divides by zero. For example, a divisor of 10 turns
    // 3000 ms into 300.
    gDelayDivisor = divisor < 1 ? 1 : divisor;
}

int Utils::delay(int milliseconds)
{
    return milliseconds / gDelayDivisor;
}

QString Utils::serialNumber()
{
    // The serial number comes from the environment variable snum and is empty when it is unset.
    return QProcessEnvironment::systemEnvironment().value(QStringLiteral("snum"));
}

bool Utils::isSafeSerialNumber(const QString& snum)
{
    // Only '/' and NUL make a number unsafe, so "../x" is refused through its slash, while
    // "SN.1-2" and the empty string pass.
    return !snum.contains('/') && !snum.contains(QChar(0));
}
