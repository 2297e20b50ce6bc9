#ifndef DATAMAINT_SYSTEMCOMMANDRUNNER_H
#define DATAMAINT_SYSTEMCOMMANDRUNNER_H

#include "utils.h"

#include <sys/types.h>

// Runs outside commands as child processes. Only main() installs it; the
// tests install a runner of their own that refuses `reboot` and passes only
// the fake medium's scripts on to this one.
//
// Each command starts as the leader of a session and process group of its
// own. The program is made a child subreaper (PR_SET_CHILD_SUBREAPER), so
// that whatever an owned command starts stays below the program even when it
// leaves the command's group or session (setsid) or its parent ends: when
// the command ends, runs out of time or the program is asked to end
// (TerminationRequest), every such process is ended (SIGTERM, then SIGKILL
// after kTerminateGraceMs) and reaped before run() returns.
//
// An owned command runs below a guard process of its own, a child subreaper
// too (the pid given to afterStart is the guard's): what the command starts
// and then loses its parent comes to the guard, which reaps it as soon as it
// ends, so no zombies pile up while a long command runs. The guard ends with
// the command's own status. When the program dies outright (SIGKILL), the
// guard is told (parent-death signal) and ends everything below it in the
// same way; the command itself gets SIGKILL when its guard dies.
//
// An owned command's output is read while it runs; only the last
// kOutputTailBytes of standard output and of standard error are kept.
// Memory for a run stays at those two tails (twice their size each) and one
// read buffer of kReadChunkBytes, whatever the command prints.
class SystemCommandRunner : public CommandRunner {
public:
    CommandResult run(const QString& program, const QStringList& arguments, int startTimeoutMs,
                      int finishTimeoutMs, CommandScope scope) override;

    // Time between asking the processes of a command to end (SIGTERM) and
    // killing them (SIGKILL).
    static constexpr int kTerminateGraceMs = 2000;
    // How long killed processes are waited for before the runner gives up on
    // them (a process stuck in the kernel cannot be reaped) and logs them.
    static constexpr int kKillWaitMs = 5000;
    // Bytes kept of each output stream of a command: its last ones.
    static constexpr int kOutputTailBytes = 16 * 1024;
    static constexpr int kReadChunkBytes = 64 * 1024;

protected:
    // Called once the process `pid` has started; false ends the run there:
    // the command is ended as at its time limit, and the result is reported
    // as a failed wait with `result` as left by the override (a test's
    // failed wait).
    virtual bool afterStart(pid_t pid, CommandResult* result);
};

#endif  // DATAMAINT_SYSTEMCOMMANDRUNNER_H
