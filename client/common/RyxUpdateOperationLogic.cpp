#include "RyxUpdateOperationLogic.h"

#include "RyxAppInfo.h"
#include "RyxPackageCheck.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>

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
        s_instance = &owned;
    }
    return s_instance;
}

bool RyxUpdateOperationLogic::fileCopy(const QString &source, const QString &destination)
{
    // Removing the destination would remove the source: the same path, or a link either way.
    struct stat from;
    struct stat to;
    if (::stat(QFile::encodeName(source).constData(), &from) == 0
        && ::stat(QFile::encodeName(destination).constData(), &to) == 0 && from.st_dev == to.st_dev
        && from.st_ino == to.st_ino) {
        qWarning() << "File copy onto itself refused:" << source << destination;
        return false;
    }
    if (QFile::exists(destination))
        QFile::remove(destination);
    return QFile::copy(source, destination);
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
    if (!QProcess::startDetached(program, {QStringLiteral("-p"), package, QStringLiteral("-a"), client})) {
        qWarning() << "Failed to start update agent application" << program;
        return false;
    }
    qInfo() << "Start update agent application" << program << package << client;
    return true;
}
