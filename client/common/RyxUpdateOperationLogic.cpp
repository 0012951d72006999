/*
 * Works out the paths an update needs, copies files and starts the updater as a detached process.
 * The package lies in the temporary folder, while the updater and the client share one program
 * folder. startUpdate has the package checked first and launches the updater only when the check
 * gives no reason for refusal. The process-wide instance is held in a pointer that turns null when
 * its object is destroyed.
 */
#include "RyxUpdateOperationLogic.h"

#include "RyxAppInfo.h"
#include "RyxPackageCheck.h"
#include "RyxUtils.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QSaveFile>

#include <sys/stat.h>

namespace {

QPointer<RyxUpdateOperationLogic> s_instance;

QString inFolder(const QString &folder, const QString &name)
{
    return folder + QDir::separator() + name;
}

} // namespace

RyxUpdateOperationLogic::RyxUpdateOperationLogic()
{
    s_instance = this;
}

RyxUpdateOperationLogic::~RyxUpdateOperationLogic() = default;

RyxUpdateOperationLogic *RyxUpdateOperationLogic::instance()
{
    if (!s_instance) {
        static RyxUpdateOperationLogic owned;
        // The constructor sets the pointer only when owned is first built. If another instance was
        // made later and destroyed, owned already exists and has to be put back here.
        s_instance = &owned;
    }
    return s_instance;
}

bool RyxUpdateOperationLogic::fileCopy(const QString &source, const QString &destination)
{
    // The source is opened first, without waiting on a FIFO: what is no regular file is
    // refused before anything is removed.
    QFile in;
    const RyxUtils::FileOpen opened = RyxUtils::openRegularFile(in, source);
    if (opened == RyxUtils::FileOpen::NotRegular) {
        qWarning() << "File copy from what is not a regular file refused:" << source;
        return false;
    }
    // Removing the destination would remove the source: the same path, or a link either way.
    struct stat from;
    struct stat to;
    // An opened source is identified by its handle, so the comparison concerns the very file that
    // will be read. One that exists but could not be opened is still looked up by path.
    const bool known = opened == RyxUtils::FileOpen::Opened ? ::fstat(in.handle(), &from) == 0
                                                            : ::stat(QFile::encodeName(source).constData(), &from) == 0;
    if (known && ::stat(QFile::encodeName(destination).constData(), &to) == 0 && from.st_dev == to.st_dev
        && from.st_ino == to.st_ino) {
        qWarning() << "File copy onto itself refused:" << source << destination;
        return false;
    }
    if (QFile::exists(destination))
        QFile::remove(destination);
    if (opened != RyxUtils::FileOpen::Opened)
        return false;
    // Written beside the destination and put in its place whole, with the source's rights.
    QSaveFile out(destination);
    // With the fallback on, QSaveFile could write straight into the destination when it cannot
    // create its temporary file in that folder; now open() fails instead.
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk(256 * 1024, Qt::Uninitialized);
    qint64 n = 0;
    while ((n = in.read(chunk.data(), chunk.size())) > 0) {
        if (out.write(chunk.constData(), n) != n)
            break;
    }
    // n is 0 only after a clean end of input: a read error leaves -1 and a short write leaves the
    // positive chunk size, so both cancel the copy. A 600 KiB source typically gives 256, 256 and
    // 88 KiB, then 0.
    if (n != 0 || !out.setPermissions(in.permissions())) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}

QString RyxUpdateOperationLogic::downloadFileName()
{
    return inFolder(QDir::tempPath(), QStringLiteral("%1%2").arg(RyxAppInfo::productName(), QStringLiteral("-update.deb")));
}

QString RyxUpdateOperationLogic::applicationDirPath() const
{
    return m_applicationDir.isEmpty() ? QCoreApplication::applicationDirPath() : m_applicationDir;
}

QString RyxUpdateOperationLogic::updateApp() const
{
    return inFolder(applicationDirPath(), QStringLiteral("%1%2").arg(RyxAppInfo::productName(), QStringLiteral("Update")));
}

QString RyxUpdateOperationLogic::currentApplication() const
{
    return inFolder(applicationDirPath(), RyxAppInfo::productName());
}

QString RyxUpdateOperationLogic::pathInsideMacOSPack(const QString &name)
{
    return QStringLiteral("/%1.app/Contents/MacOS").arg(name);
}

bool RyxUpdateOperationLogic::startUpdate()
{
    qInfo() << "Start update process";
    QString package;
    const QString refused = RyxPackageCheck::checkPackageFile(downloadFileName(), &package);
    if (!refused.isEmpty()) {
        qWarning() << "Update package refused:" << refused;
        return false;
    }
    const QString program = updateApp();
    const QString client = currentApplication();
    // The arguments go as a list without a shell, so spaces in paths need no quoting. The result
    // tells only whether the launch worked, not how the update ended.
    if (!QProcess::startDetached(program, {QStringLiteral("-p"), package, QStringLiteral("-a"), client})) {
        qWarning() << "Failed to start update agent application" << program;
        return false;
    }
    qInfo() << "Start update agent application" << program << package << client;
    return true;
}
