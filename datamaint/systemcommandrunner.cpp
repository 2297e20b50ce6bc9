#include "systemcommandrunner.h"

#include "outputtail.h"
#include "terminationrequest.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <pthread.h>
#include <poll.h>
#include <set>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// Longest sleep between two looks at the command (its end, its limit, a
// termination request) while it prints nothing.
constexpr int kPollStepMs = 20;
// Longest time spent reading what the pipes still hold once every writer
// has been ended.
constexpr int kFinalDrainMs = 1000;

// A file descriptor owned here.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : mFd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return mFd; }
    bool valid() const { return mFd >= 0; }
    void reset(int fd = -1)
    {
        if (mFd >= 0)
            ::close(mFd);
        mFd = fd;
    }

private:
    int mFd = -1;
};

// Moves a descriptor above the standard three, so that the child's dup2 onto
// 0, 1 and 2 never overwrites one of its own sources.
int aboveStandardFds(int fd)
{
    if (fd < 0 || fd > 2)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

bool makePipe(Fd* readEnd, Fd* writeEnd)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    readEnd->reset(aboveStandardFds(fds[0]));
    writeEnd->reset(aboveStandardFds(fds[1]));
    return readEnd->valid() && writeEnd->valid();
}

struct ProcessEntry {
    pid_t pid;
    pid_t parent;
};

// Every process of the system with its parent, from "/proc/<pid>/stat".
std::vector<ProcessEntry> listProcesses()
{
    std::vector<ProcessEntry> entries;
    DIR* dir = ::opendir("/proc");
    if (!dir)
        return entries;
    while (const dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char buf[1024];
        const ssize_t n = ::read(fd, buf, sizeof buf - 1);
        ::close(fd);
        if (n <= 0)
            continue;
        buf[n] = '\0';
        // "pid (comm) S ppid ...": the name may hold anything, so the fields
        // are read after its last parenthesis.
        const char* close = std::strrchr(buf, ')');
        char state = 0;
        int parent = 0;
        if (!close || std::sscanf(close + 1, " %c %d", &state, &parent) != 2)
            continue;
        entries.push_back({static_cast<pid_t>(pid), static_cast<pid_t>(parent)});
    }
    ::closedir(dir);
    return entries;
}

// This process's children.
std::set<pid_t> childrenOfSelf()
{
    std::set<pid_t> children;
    const pid_t self = ::getpid();
    for (const ProcessEntry& e : listProcesses())
        if (e.parent == self)
            children.insert(e.pid);
    return children;
}

// Every process below this one, except the children in `spared` and what
// lies below them.
std::vector<ProcessEntry> descendantsOfSelf(const std::set<pid_t>& spared)
{
    const pid_t self = ::getpid();
    std::multimap<pid_t, pid_t> children;
    for (const ProcessEntry& e : listProcesses())
        children.emplace(e.parent, e.pid);
    std::vector<ProcessEntry> found;
    std::vector<pid_t> todo {self};
    while (!todo.empty()) {
        const pid_t parent = todo.back();
        todo.pop_back();
        const auto range = children.equal_range(parent);
        for (auto it = range.first; it != range.second; ++it) {
            if (parent == self && spared.count(it->second))
                continue;
            found.push_back({it->second, parent});
            todo.push_back(it->second);
        }
    }
    return found;
}

// One running command: its process, its pipes and what was kept of them.
struct Run {
    pid_t pid = -1;
    bool reaped = false;
    bool statusKnown = false;  // false: reaped elsewhere, its status lost
    int status = 0;
    Fd out;
    Fd err;
    OutputTail outTail {SystemCommandRunner::kOutputTailBytes};
    OutputTail errTail {SystemCommandRunner::kOutputTailBytes};
    std::vector<char> chunk = std::vector<char>(SystemCommandRunner::kReadChunkBytes);
};

// Reads one chunk from `fd` into `tail`; closes `fd` at its end. True when
// bytes were read.
bool readChunk(Fd* fd, OutputTail* tail, std::vector<char>* chunk)
{
    if (!fd->valid())
        return false;
    const ssize_t n = ::read(fd->get(), chunk->data(), chunk->size());
    if (n > 0) {
        tail->append(chunk->data(), static_cast<std::size_t>(n));
        return true;
    }
    if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
        fd->reset();
    return false;
}

// Waits at most `waitMs` for output (or, when `wakeOnRequest`, for a
// termination request) and reads what came.
void pump(Run* run, int waitMs, bool wakeOnRequest)
{
    pollfd fds[3] = {{run->out.get(), POLLIN, 0},
                     {run->err.get(), POLLIN, 0},
                     {wakeOnRequest ? TerminationRequest::fd() : -1, POLLIN, 0}};
    if (::poll(fds, 3, waitMs) <= 0)
        return;
    if (fds[0].revents != 0)
        readChunk(&run->out, &run->outTail, &run->chunk);
    if (fds[1].revents != 0)
        readChunk(&run->err, &run->errTail, &run->chunk);
}

// Reads what the pipes still hold, up to their end or kFinalDrainMs.
void drain(Run* run)
{
    for (Fd* fd : {&run->out, &run->err})
        if (fd->valid())
            ::fcntl(fd->get(), F_SETFL, ::fcntl(fd->get(), F_GETFL) | O_NONBLOCK);
    QElapsedTimer clock;
    clock.start();
    bool more = true;
    while (more && clock.elapsed() < kFinalDrainMs) {
        const bool fromOut = readChunk(&run->out, &run->outTail, &run->chunk);
        const bool fromErr = readChunk(&run->err, &run->errTail, &run->chunk);
        more = fromOut || fromErr;
    }
}

// Reaps the command itself when it has ended.
bool reapCommand(Run* run)
{
    if (run->reaped)
        return true;
    int status = 0;
    const pid_t r = ::waitpid(run->pid, &status, WNOHANG);
    if (r == run->pid || (r < 0 && errno == ECHILD)) {
        run->reaped = true;
        run->statusKnown = r == run->pid;
        run->status = status;
    }
    return run->reaped;
}

// Ends every process below this one but the spared children's (the command,
// when it still runs, and all it started, wherever they went): SIGTERM, up to
// kTerminateGraceMs for them to go, then SIGKILL; reaps them all. The pipes
// are read meanwhile, so that nothing blocks on a full pipe.
void endEverythingStarted(Run* run, const std::set<pid_t>& spared)
{
    const pid_t self = ::getpid();
    std::set<pid_t> asked;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const std::vector<ProcessEntry> found = descendantsOfSelf(spared);
        if (found.empty())
            return;
        const qint64 elapsed = clock.elapsed();
        const bool killing = elapsed >= SystemCommandRunner::kTerminateGraceMs;
        if (elapsed >= SystemCommandRunner::kTerminateGraceMs + SystemCommandRunner::kKillWaitMs) {
            QStringList left;
            for (const ProcessEntry& e : found)
                left << QString::number(e.pid);
            qDebug().noquote() << "Error: processes left running after SIGKILL:" << left.join(' ');
            return;
        }
        for (const ProcessEntry& e : found) {
            if (killing)
                ::kill(e.pid, SIGKILL);
            else if (asked.insert(e.pid).second)
                ::kill(e.pid, SIGTERM);
        }
        for (const ProcessEntry& e : found) {
            if (e.parent != self)
                continue;
            if (e.pid == run->pid) {
                reapCommand(run);
            } else {
                int status = 0;
                ::waitpid(e.pid, &status, WNOHANG);
            }
        }
        pump(run, kPollStepMs, false);
    }
}

// What the child needs, prepared before the fork: after it only
// async-signal-safe calls are made.
struct ChildPlan {
    QByteArray path;
    std::vector<QByteArray> argumentBytes;
    std::vector<char*> argv;
    pid_t parent = 0;
    bool owned = true;
    int stdinFd = -1;
    int stdoutFd = -1;  // -1: the program's own
    int stderrFd = -1;
    int execStatusFd = -1;
};

// What the guard of an owned command needs to find the processes below it
// once the program is gone, allocated before the fork: the guard is a copy
// of a threaded program that never execs, so it must not allocate.
struct GuardScratch {
    static constexpr std::size_t kProcesses = 32768;
    static constexpr std::size_t kAsked = 4096;
    std::vector<ProcessEntry> entries = std::vector<ProcessEntry>(kProcesses);
    std::vector<unsigned char> below = std::vector<unsigned char>(kProcesses);
    std::vector<pid_t> asked = std::vector<pid_t>(kAsked);
    std::vector<char> dirBuffer = std::vector<char>(32 * 1024);
};

// The child's own standard descriptor `target` becomes `fd`.
void placeFd(int fd, int target)
{
    if (fd < 0)
        return;
    if (::dup2(fd, target) < 0)
        ::_exit(127);
}

[[noreturn]] void execChild(const ChildPlan& plan)
{
    if (plan.owned) {
        // Dies with the program. When the program is already gone, the
        // signal would never come: end here instead.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != plan.parent)
            ::_exit(127);
    }
    ::setsid();
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (const int signo : {SIGTERM, SIGINT, SIGPIPE, SIGCHLD})
        ::sigaction(signo, &fallback, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    placeFd(plan.stdinFd, STDIN_FILENO);
    placeFd(plan.stdoutFd, STDOUT_FILENO);
    placeFd(plan.stderrFd, STDERR_FILENO);
    ::execve(plan.path.constData(), plan.argv.data(), environ);
    const int error = errno;
    if (::write(plan.execStatusFd, &error, sizeof error) < 0) {
        // The parent then takes the command as started and sees code 127.
    }
    ::_exit(127);
}

// The guard: the process between the program and an owned command. It is a
// child subreaper, so everything the command starts that loses its parent
// (a double fork, setsid and exit, nohup) comes to it and is reaped as it
// ends, whatever the program is doing meanwhile. Once the command has ended
// it ends the same way, so that the program sees the command's own status.
// When the program is gone (killed outright), it ends everything below it
// as the program would have. Between the fork and its end it makes plain
// system calls only.

long guardElapsedMs(const timespec& start)
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1000000L;
}

void guardSleepMs(long ms)
{
    timespec t {ms / 1000, (ms % 1000) * 1000000L};
    while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

// Reads a decimal pid; false unless `text` is one and nothing else.
bool guardParsePid(const char* text, pid_t* pid)
{
    long value = 0;
    if (*text == '\0')
        return false;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9' || value > 100000000L)
            return false;
        value = value * 10 + (*text - '0');
    }
    *pid = static_cast<pid_t>(value);
    return value > 0;
}

// The parent of `pid` from "/proc/<pid>/stat", without allocating.
bool guardReadParent(pid_t pid, pid_t* parent)
{
    char path[32] = "/proc/";
    char digits[16];
    int n = 0;
    for (long v = pid; v > 0 && n < 15; v /= 10)
        digits[n++] = static_cast<char>('0' + v % 10);
    std::size_t at = 6;
    while (n > 0)
        path[at++] = digits[--n];
    const char tail[] = "/stat";
    for (const char c : tail)
        path[at++] = c;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[512];
    const ssize_t got = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (got <= 0)
        return false;
    buf[got] = '\0';
    // "pid (comm) S ppid ...": the fields follow the name's last parenthesis.
    const char* p = nullptr;
    for (ssize_t i = got - 1; i >= 0; --i)
        if (buf[i] == ')') {
            p = buf + i + 1;
            break;
        }
    if (!p)
        return false;
    while (*p == ' ')
        ++p;
    if (*p == '\0')
        return false;
    ++p;  // the state
    while (*p == ' ')
        ++p;
    long value = 0;
    bool any = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        any = true;
    }
    *parent = static_cast<pid_t>(value);
    return any;
}

// Fills the scratch table with every process and its parent; returns the
// count (at most the table's size).
std::size_t guardListProcesses(GuardScratch* s)
{
    const int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return 0;
    std::size_t count = 0;
    for (;;) {
        const long got =
            ::syscall(SYS_getdents64, dir, s->dirBuffer.data(), s->dirBuffer.size());
        if (got <= 0)
            break;
        for (long off = 0; off < got;) {
            // struct linux_dirent64: ino (8), off (8), reclen (2), type (1), name.
            const char* record = s->dirBuffer.data() + off;
            unsigned short length = 0;
            std::memcpy(&length, record + 16, sizeof length);
            pid_t pid = 0;
            pid_t parent = 0;
            if (count < s->entries.size() && guardParsePid(record + 19, &pid) &&
                guardReadParent(pid, &parent))
                s->entries[count++] = {pid, parent};
            off += length;
        }
    }
    ::close(dir);
    return count;
}

// Marks the processes of the table that lie below `self`; returns how many.
std::size_t guardMarkBelow(GuardScratch* s, std::size_t count, pid_t self)
{
    std::size_t marked = 0;
    for (std::size_t i = 0; i < count; ++i) {
        s->below[i] = s->entries[i].parent == self;
        marked += s->below[i];
    }
    for (bool changed = true; changed;) {
        changed = false;
        for (std::size_t i = 0; i < count; ++i) {
            if (s->below[i])
                continue;
            for (std::size_t j = 0; j < count; ++j) {
                if (s->below[j] && s->entries[j].pid == s->entries[i].parent) {
                    s->below[i] = 1;
                    ++marked;
                    changed = true;
                    break;
                }
            }
        }
    }
    return marked;
}

// Ends every process below the guard: SIGTERM, up to kTerminateGraceMs for
// them to go, then SIGKILL; reaps them all (they all come to the guard).
void guardEndEverything(GuardScratch* s, pid_t self)
{
    timespec start {};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    std::size_t asked = 0;
    for (;;) {
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        const std::size_t count = guardListProcesses(s);
        if (guardMarkBelow(s, count, self) == 0)
            return;
        const long elapsed = guardElapsedMs(start);
        if (elapsed >= SystemCommandRunner::kTerminateGraceMs + SystemCommandRunner::kKillWaitMs)
            return;
        const bool killing = elapsed >= SystemCommandRunner::kTerminateGraceMs;
        for (std::size_t i = 0; i < count; ++i) {
            if (!s->below[i])
                continue;
            const pid_t pid = s->entries[i].pid;
            if (killing) {
                ::kill(pid, SIGKILL);
                continue;
            }
            bool known = false;
            for (std::size_t j = 0; j < asked && !known; ++j)
                known = s->asked[j] == pid;
            if (!known) {
                ::kill(pid, SIGTERM);
                if (asked < s->asked.size())
                    s->asked[asked++] = pid;
            }
        }
        guardSleepMs(20);
    }
}

// Ends the guard as the command ended: by its exit code, or by its signal
// (without a core file of the guard).
[[noreturn]] void guardEndAs(int status)
{
    if (WIFSIGNALED(status))
        TerminationRequest::endBy(WTERMSIG(status), true);
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
}

// Closes every descriptor from `first` on.
void guardCloseFrom(int first)
{
    if (::syscall(SYS_close_range, first, ~0U, 0) == 0)
        return;
    const long limit = ::sysconf(_SC_OPEN_MAX);
    for (long fd = first; fd < (limit > 0 ? limit : 1024); ++fd)
        ::close(static_cast<int>(fd));
}

// Runs in the child of the program's fork, with every signal blocked.
[[noreturn]] void guardCommand(ChildPlan& plan, GuardScratch* scratch)
{
    const pid_t program = plan.parent;
    // Told when the program dies; when it is already gone, nothing would
    // tell: the command is not started then.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != program)
        ::_exit(127);
    // Out of the program's session and process group, so that what ends
    // the program's group leaves the guard to end the command's.
    ::setsid();
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // Told apart from the program in a process list.
    ::prctl(PR_SET_NAME, "datamaint-guard", 0, 0, 0);
    // Ended processes must stay to be waited for, whatever the program was
    // given.
    struct sigaction waitable {};
    waitable.sa_handler = SIG_DFL;
    sigemptyset(&waitable.sa_mask);
    ::sigaction(SIGCHLD, &waitable, nullptr);
    const pid_t self = ::getpid();
    plan.parent = self;
    const pid_t command = ::fork();
    if (command == 0)
        execChild(plan);
    if (command < 0) {
        const int error = errno;
        if (::write(plan.execStatusFd, &error, sizeof error) < 0) {
            // The program then sees code 127.
        }
        ::_exit(127);
    }
    // The pipes are the command's and the program's; the guard keeps none.
    guardCloseFrom(3);

    sigset_t wake;
    sigemptyset(&wake);
    for (const int signo : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGQUIT})
        sigaddset(&wake, signo);
    bool commandEnded = false;
    int commandStatus = 0;
    for (;;) {
        int status = 0;
        pid_t ended;
        while ((ended = ::waitpid(-1, &status, WNOHANG)) > 0) {
            if (ended == command) {
                commandEnded = true;
                commandStatus = status;
            }
        }
        if (::getppid() != program) {
            guardEndEverything(scratch, self);
            guardEndAs(commandEnded ? commandStatus : 0);
        }
        // What the command left running is the program's to end now.
        if (commandEnded)
            guardEndAs(commandStatus);
        // Termination signals are the program's business: it ends the
        // command itself. A signal or 200 ms, whichever comes first.
        const timespec step {0, 200 * 1000000L};
        ::sigtimedwait(&wake, nullptr, &step);
    }
}

QString errnoText(const char* call, int error)
{
    return QString::fromLatin1(call) + ": " + QString::fromLocal8Bit(std::strerror(error));
}

}  // namespace

CommandResult SystemCommandRunner::run(const QString& program, const QStringList& arguments,
                                       int startTimeoutMs, int finishTimeoutMs, CommandScope scope)
{
    CommandResult result;
    if (TerminationRequest::signalNumber() != 0) {
        result.interrupted = true;
        result.errorString = QStringLiteral("not started: the program is ending");
        return result;
    }
    const bool owned = scope == CommandScope::Owned;

    ChildPlan plan;
    plan.owned = owned;
    plan.parent = ::getpid();
    const QString resolved =
        program.contains('/') ? program : QStandardPaths::findExecutable(program);
    if (resolved.isEmpty()) {
        result.errorString = errnoText("execve", ENOENT);
        return result;
    }
    plan.path = QFile::encodeName(resolved);
    plan.argumentBytes.push_back(QFile::encodeName(program));
    for (const QString& a : arguments)
        plan.argumentBytes.push_back(a.toLocal8Bit());
    for (QByteArray& a : plan.argumentBytes)
        plan.argv.push_back(a.data());
    plan.argv.push_back(nullptr);

    Run run;
    Fd stdinRead, stdinWrite, outWrite, errWrite, execRead, execWrite;
    if (owned) {
        // The script's standard input stays an open pipe that is never
        // written, as it always was.
        if (!makePipe(&stdinRead, &stdinWrite) || !makePipe(&run.out, &outWrite) ||
            !makePipe(&run.err, &errWrite)) {
            result.errorString = errnoText("pipe", errno);
            return result;
        }
        plan.stdoutFd = outWrite.get();
        plan.stderrFd = errWrite.get();
    } else {
        // A detached command must not depend on pipes that end with the
        // program: its output goes where the program's goes.
        stdinRead.reset(aboveStandardFds(::open("/dev/null", O_RDONLY | O_CLOEXEC)));
    }
    plan.stdinFd = stdinRead.get();
    if (!makePipe(&execRead, &execWrite)) {
        result.errorString = errnoText("pipe", errno);
        return result;
    }
    plan.execStatusFd = execWrite.get();

    // Whatever the command starts stays below this process, even when it
    // leaves its session or its parent ends, so that it can be found and
    // ended. Children that were already there are not the command's.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const std::set<pid_t> spared = childrenOfSelf();
    std::unique_ptr<GuardScratch> scratch;
    if (owned)
        scratch = std::make_unique<GuardScratch>();

    // No handler of this program runs in the child: it starts with every
    // signal blocked (the command unblocks them before its exec).
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (owned)
            guardCommand(plan, scratch.get());
        execChild(plan);
    }
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) {
        result.errorString = errnoText("fork", forkError);
        return result;
    }
    run.pid = pid;
    stdinRead.reset();
    outWrite.reset();
    errWrite.reset();
    execWrite.reset();

    // The exec status pipe closes on a successful exec, or carries the error.
    pollfd execPoll {execRead.get(), POLLIN, 0};
    int execError = 0;
    const int ready = ::poll(&execPoll, 1, startTimeoutMs < 0 ? -1 : startTimeoutMs);
    if (ready <= 0) {
        ::kill(pid, SIGKILL);
        if (owned)
            endEverythingStarted(&run, spared);
        else
            ::waitpid(pid, nullptr, 0);
        result.errorString = QStringLiteral("not started within %1 ms").arg(startTimeoutMs);
        return result;
    }
    if (::read(execRead.get(), &execError, sizeof execError) == sizeof execError) {
        ::waitpid(pid, nullptr, 0);
        result.errorString = errnoText("execve", execError);
        return result;
    }
    result.started = true;
    for (Fd* fd : {&run.out, &run.err})
        if (fd->valid())
            ::fcntl(fd->get(), F_SETFL, ::fcntl(fd->get(), F_GETFL) | O_NONBLOCK);

    enum class End { Exited, TimedOut, Interrupted, Abandoned };
    End end = End::Exited;
    if (!afterStart(pid, &result)) {
        end = End::Abandoned;
    } else {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            if (reapCommand(&run)) {
                end = End::Exited;
                break;
            }
            if (TerminationRequest::signalNumber() != 0) {
                end = End::Interrupted;
                break;
            }
            int waitMs = kPollStepMs;
            if (finishTimeoutMs >= 0) {
                const qint64 left = finishTimeoutMs - clock.elapsed();
                if (left <= 0) {
                    end = End::TimedOut;
                    break;
                }
                waitMs = static_cast<int>(qMin<qint64>(waitMs, left));
            }
            pump(&run, waitMs, true);
        }
    }

    if (end == End::Interrupted && !owned) {
        // Left to finish: the program ends without it.
        result.interrupted = true;
        result.errorString = QStringLiteral("left running: the program is ending");
        return result;
    }
    if (end == End::TimedOut)
        qDebug().noquote() << "Error: ending" << program << "and everything it started after"
                           << finishTimeoutMs << "ms";
    if (end == End::Interrupted)
        qDebug().noquote() << "Error: ending" << program
                           << "and everything it started: the program is ending";
    if (owned || end != End::Exited)
        endEverythingStarted(&run, spared);
    if (!run.reaped) {
        // Only when the command could not be killed in time; it is then
        // left as it is.
        reapCommand(&run);
    }
    drain(&run);
    result.standardOutput = run.outTail.bytes();
    result.standardError = run.errTail.bytes();
    result.standardOutputLeftOut = run.outTail.leftOut();
    result.standardErrorLeftOut = run.errTail.leftOut();

    if (end == End::Exited && !run.statusKnown) {
        result.errorString = QStringLiteral("exit status lost");
        return result;
    }
    switch (end) {
    case End::Exited:
        result.finished = true;
        if (WIFSIGNALED(run.status)) {
            result.exitStatus = QProcess::CrashExit;
            result.exitCode = WTERMSIG(run.status);
        } else {
            result.exitStatus = QProcess::NormalExit;
            result.exitCode = WEXITSTATUS(run.status);
        }
        break;
    case End::TimedOut:
        result.timedOut = true;
        result.errorString =
            QStringLiteral("still running after %1 ms, ended").arg(finishTimeoutMs);
        break;
    case End::Interrupted:
        result.interrupted = true;
        result.errorString = QStringLiteral("ended: the program is ending");
        break;
    case End::Abandoned:
        break;
    }
    return result;
}

bool SystemCommandRunner::afterStart(pid_t, CommandResult*)
{
    return true;
}
