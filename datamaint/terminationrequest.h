#ifndef DATAMAINT_TERMINATIONREQUEST_H
#define DATAMAINT_TERMINATIONREQUEST_H

// SIGTERM, SIGINT, SIGHUP and SIGQUIT (a shutdown, a supervisor, a terminal,
// a hang-up) ask the program to end. The handler only records the request;
// the command runner ends a running medium script and everything it
// started, and the event loop then ends the program by the same signal.
// SIGHUP and SIGQUIT stay ignored when the program was started with them
// ignored (nohup, a background job).
namespace TerminationRequest {

// Installs the handlers in this process. False when that failed (the
// signals then keep their default action).
bool install();

// The signal that asked the program to end, 0 while none did.
int signalNumber();

// A descriptor that becomes readable (and stays so) once a request was
// recorded; -1 before install(). Never read from it.
int fd();

// Ends the process by the recorded signal with its default action, so that
// the parent sees how the program ended (SIGQUIT without a core file: the
// program did not fail).
[[noreturn]] void endBySignal();

// Ends the process by signo with its default action, without a core file
// when asked. System calls only: usable in a forked child of this program.
[[noreturn]] void endBy(int signo, bool withoutCore);

}  // namespace TerminationRequest

#endif  // DATAMAINT_TERMINATIONREQUEST_H
