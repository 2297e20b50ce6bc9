/*
 * Records the first termination request in a signal handler and lets the rest of the program
 * notice it, either by polling signalNumber() or by watching fd(), then ends the process by that
 * same signal. install() must run first. It creates the non-blocking, close-on-exec pipe and
 * stores the pid that the handler compares against. The handler stores the signal in gSignal and
 * writes one byte to the pipe, which nobody reads, so the read end stays readable. endBy()
 * restores the default action, unblocks the signal and raises it, and falls back to _exit.
 */
#include "terminationrequest.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <sys/resource.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t gSignal = 0;
pid_t gOwner = 0;
int gPipe[2] = {-1, -1};

void onTerminationSignal(int signo)
{
    // A child between fork and exec still runs this handler: there the
    // signal keeps its usual meaning.
    if (::getpid() != gOwner) {
        ::signal(signo, SIG_DFL);
        ::raise(signo);
        return;
    }
    // write() may change errno, and the code this handler interrupted may be about to read errno.
    const int savedErrno = errno;
    // Only the first request is stored and signalled on the pipe; later signals leave gSignal and
    // the pipe as they are.
    if (gSignal == 0) {
        gSignal = signo;
        const char byte = 1;
        if (::write(gPipe[1], &byte, 1) < 0) {
            // The flag alone still ends the running script.
        }
    }
    errno = savedErrno;
}

}  // namespace

namespace TerminationRequest {

bool install()
{
    // A second call keeps the existing pipe and handlers and reports success.
    if (gPipe[0] >= 0)
        return true;
    if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        gPipe[0] = gPipe[1] = -1;
        return false;
    }
    gOwner = ::getpid();
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    bool installed = ::sigaction(SIGTERM, &action, nullptr) == 0 &&
                     ::sigaction(SIGINT, &action, nullptr) == 0;
    for (const int signo : {SIGHUP, SIGQUIT}) {
        struct sigaction inherited {};
        if (::sigaction(signo, nullptr, &inherited) != 0) {
            installed = false;
            continue;
        }
        if (inherited.sa_handler == SIG_IGN)
            continue;
        installed = ::sigaction(signo, &action, nullptr) == 0 && installed;
    }
    return installed;
}

int signalNumber()
{
    return gSignal;
}

int fd()
{
    return gPipe[0];
}

void endBy(int signo, bool withoutCore)
{
    if (withoutCore) {
        const rlimit noCore {0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signo, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signo);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signo);
    ::_exit(128 + signo);
}

void endBySignal()
{
    // With no recorded request, SIGTERM is used. Only SIGQUIT drops the core limit to zero before
    // dying.
    const int signo = gSignal != 0 ? static_cast<int>(gSignal) : SIGTERM;
    endBy(signo, signo == SIGQUIT);
}

}  // namespace TerminationRequest
