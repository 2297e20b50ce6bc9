#include "systemcommandrunner.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QThread>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace {

// A child process that leads a new session, and so a process group whose id
// is its own pid.
class GroupLeaderProcess : public QProcess {
protected:
    void setupChildProcess() override { ::setsid(); }
};

// Ends the process group led by `process` (also the members left behind when
// the leader itself has already gone): SIGTERM, a grace period, SIGKILL.
void endProcessGroup(QProcess& process)
{
    const qint64 pid = process.processId();
    if (pid <= 0)
        return;
    const pid_t group = static_cast<pid_t>(pid);
    ::kill(-group, SIGTERM);
    QElapsedTimer grace;
    grace.start();
    process.waitForFinished(SystemCommandRunner::kTerminateGraceMs);
    // The children get the rest of the grace period too.
    while (grace.elapsed() < SystemCommandRunner::kTerminateGraceMs && ::kill(-group, 0) == 0)
        QThread::msleep(20);
    ::kill(-group, SIGKILL);
    if (process.state() != QProcess::NotRunning)
        process.waitForFinished(5000);
}

}  // namespace

CommandResult SystemCommandRunner::run(const QString& program, const QStringList& arguments,
                                       int startTimeoutMs, int finishTimeoutMs)
{
    CommandResult result;
    GroupLeaderProcess process;
    process.start(program, arguments, QIODevice::ReadWrite);
    if (!process.waitForStarted(startTimeoutMs)) {
        result.errorString = process.errorString();
        return result;
    }
    result.started = true;
    if (!afterStart(process, &result))
        return result;
    if (!process.waitForFinished(finishTimeoutMs < 0 ? -1 : finishTimeoutMs)) {
        if (process.state() != QProcess::NotRunning) {
            result.timedOut = true;
            result.errorString =
                QStringLiteral("still running after %1 ms, ended").arg(finishTimeoutMs);
            qDebug().noquote() << "Error: ending" << program << "and its process group after"
                               << finishTimeoutMs << "ms";
            endProcessGroup(process);
        } else {
            result.errorString = process.errorString();
        }
        return result;
    }
    result.finished = true;
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    result.exitStatus = process.exitStatus();
    result.exitCode = process.exitCode();
    return result;
}

bool SystemCommandRunner::afterStart(QProcess&, CommandResult*)
{
    return true;
}
