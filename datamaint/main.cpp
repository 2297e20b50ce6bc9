// datamaint: backs up, restores and upgrades the device from a USB stick or
// SD card, then reboots it.

#include "commandline.h"
#include "mainwindow.h"
#include "systemcommandrunner.h"
#include "terminationrequest.h"
#include "utils.h"

#include <QApplication>
#include <QDebug>
#include <QSocketNotifier>
#include <memory>

int main(int argc, char* argv[])
{
    // First of all, so that no request is lost: a SIGTERM, SIGINT, SIGHUP
    // or SIGQUIT ends a running script (and all it started) before the
    // program ends.
    const bool handlesTermination = TerminationRequest::install();
    QApplication app(argc, argv);
    std::unique_ptr<QSocketNotifier> termination;
    if (handlesTermination) {
        termination =
            std::make_unique<QSocketNotifier>(TerminationRequest::fd(), QSocketNotifier::Read);
        QObject::connect(termination.get(), &QSocketNotifier::activated, &app, [&termination] {
            termination->setEnabled(false);
            qDebug().noquote() << "=== ending on signal" << TerminationRequest::signalNumber();
            QCoreApplication::exit(1);
        });
    } else {
        qDebug().noquote() << "Error: SIGTERM, SIGINT, SIGHUP and SIGQUIT may keep their default action";
    }
    SystemCommandRunner runner;
    Utils::setCommandRunner(&runner);

    CommandLineValues values;
    if (const int status = parseCommandLine(app.arguments(), &values); status != 0)
        return status;
    qDebug().noquote() << "=== argv:" << values.device << "and" << values.control;
    if (!values.root.isEmpty())
        Utils::setRootPrefix(values.root);
    Utils::setSDevType(values.device);
    Utils::setSDevControlType(values.control);

    MainWindow window;
    window.show();
    const int status = app.exec();
    if (TerminationRequest::signalNumber() != 0)
        TerminationRequest::endBySignal();
    return status;
}
