// TovmirUpdate: brings the Tovmir suite down, installs a new package and starts the client again.
#include "AppManager.h"
#include "RyxAppInfo.h"
#include "SingleRunApplication.h"
#include "ryx_common.h"

#include <QApplication>
#include <QDebug>

// Holds the single-instance lock for the whole run, sets the application identity, then lets the
// event loop drive one AppManager; the loop's result becomes the exit code.
int main(int argc, char **argv)
{
    SingleRunApplication lock(QStringLiteral("TovmirUpdate"));
    if (!lock.lock()) {
        // An empty error text is taken to mean another instance holds the lock; either way the
        // exit code is 0.
        if (lock.lockError().isEmpty())
            qInfo() << "Application is already running";
        else
            qWarning() << "Single-instance lock not available:" << lock.lockError();
        return 0;
    }
    ryx_log_set_external_output(RYX_LOG_TO_STDOUT, nullptr);

    QCoreApplication::setOrganizationName(RyxAppInfo::productName());
    QCoreApplication::setOrganizationDomain(QStringLiteral(TOVMIR_ORGANIZATION_DOMAIN));
    QCoreApplication::setApplicationName(RyxAppInfo::productName());
    QCoreApplication::setApplicationVersion(RyxAppInfo::version());
    // Must precede the QApplication constructor, which loads the logging rules.
    qputenv("QT_LOGGING_RULES", "qt.network.ssl.warning=false");

    QApplication app(argc, argv);
    int status = 0;
    {
        // The inner scope destroys the manager once the loop ends, while app still exists.
        AppManager manager;
        status = app.exec();
    }
    return status;
}
