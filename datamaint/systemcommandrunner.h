#ifndef DATAMAINT_SYSTEMCOMMANDRUNNER_H
#define DATAMAINT_SYSTEMCOMMANDRUNNER_H

#include "utils.h"

// Runs outside commands as child processes. Only main() installs it; the
// tests install a runner of their own that refuses `reboot` and passes only
// the fake medium's scripts on to this one.
//
// Each command starts as the leader of a session and process group of its
// own, so that a command that outlives its limit is ended together with
// everything it started.
class SystemCommandRunner : public CommandRunner {
public:
    CommandResult run(const QString& program, const QStringList& arguments, int startTimeoutMs,
                      int finishTimeoutMs) override;

    // Time between asking a late command's process group to end (SIGTERM)
    // and killing it (SIGKILL).
    static constexpr int kTerminateGraceMs = 2000;

protected:
    // Called once the process has started; false ends the run there with
    // `result` as left by the override (a test's failed wait).
    virtual bool afterStart(QProcess& process, CommandResult* result);
};

#endif  // DATAMAINT_SYSTEMCOMMANDRUNNER_H
