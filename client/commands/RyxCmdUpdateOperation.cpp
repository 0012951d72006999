/*
 * Drives the update through one service command, whose single payload key names the operation.
 * startDownload needs the URL, package path and available version set beforehand, and first looks
 * for a download remembered in the settings. If rememberedTotal accepts it, a finished progress
 * signal replaces the request; otherwise the service is told to download. handleResult reports the
 * progress and stores the finished package's name and size for the next time.
 */
#include "RyxCmdUpdateOperation.h"

#include "RyxBaseDataLocal.h"
#include "RyxDataLocal.h"
#include "Utils.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

RyxCmdUpdateOperation::RyxCmdUpdateOperation(QObject *parent)
    : RyxCmdClientAbstract(RyxJsonCmdType::UpdateOperation, parent)
{
}

void RyxCmdUpdateOperation::setDownloadUrl(QString url)
{
    m_downloadUrl = url;
}

void RyxCmdUpdateOperation::setDownloadPack(QString pack)
{
    m_downloadPack = pack;
}

void RyxCmdUpdateOperation::setAvailableVersion(QString avVersion)
{
    // Drops one leading dash and turns the first underscore into a dot: "-8.1_20" becomes
    // "8.1.20".
    if (avVersion.startsWith(QLatin1Char('-')))
        avVersion.remove(0, 1);
    const int underscore = avVersion.indexOf(QLatin1Char('_'));
    if (underscore >= 0)
        avVersion[underscore] = QLatin1Char('.');
    m_availableVersion = avVersion;
}

void RyxCmdUpdateOperation::startDownload()
{
    RyxDataLocal *store = RyxDataLocal::instance();
    const QString remembered = store->getValueSetting(RyxBaseDataLocal::UPDATE_FILE_PATH).toString();
    if (remembered.isEmpty()) {
        startDownloadUrl(m_downloadUrl, m_downloadPack);
        return;
    }
    qulonglong total = 0;
    if (!rememberedTotal(remembered, &total)) {
        // Forgets the unusable entry before the new download starts.
        store->saveValueSetting(RyxBaseDataLocal::UPDATE_FILE_PATH, QString());
        startDownloadUrl(m_downloadUrl, m_downloadPack);
        return;
    }
    // Load equal to total tells listeners that the download is complete, without asking the
    // service.
    emit downloadProgress(static_cast<qlonglong>(total), static_cast<qlonglong>(total));
}

bool RyxCmdUpdateOperation::rememberedTotal(const QString &remembered, qulonglong *total) const
{
    // Without a version in the text (fewer than three "-" parts) nothing is known: download again.
    const QStringList parts = remembered.split(QLatin1Char('-'));
    if (parts.size() < 3)
        return false;
    // The second and third dash-separated parts form the version: "app-8.1-20-x64.run%5242880"
    // gives "8.1-20".
    const QString version = parts.at(1) + QLatin1Char('-') + parts.at(2);
    if (Utils::isNewerVersion(m_availableVersion, version))
        return false;
    bool ok = false;
    *total = remembered.split(QLatin1Char('%')).last().toULongLong(&ok);
    // Zero is no usable size, and the upper bound keeps startDownload's cast to qlonglong from
    // turning negative.
    if (!ok || *total == 0 || *total > qulonglong(std::numeric_limits<qlonglong>::max()))
        return false;
    // Reused only when the package is still there at its remembered size.
    const QString name = remembered.left(remembered.lastIndexOf(QLatin1Char('%')));
    // The pack may name the file itself or its directory; the remembered name is needed only for
    // the directory.
    QFileInfo file(m_downloadPack);
    if (file.isDir())
        file = QFileInfo(QDir(m_downloadPack).filePath(name));
    return file.isFile() && qulonglong(file.size()) == *total;
}

void RyxCmdUpdateOperation::startDownloadUrl(QString url, QString path)
{
    sendParams({{QStringLiteral("start_download"),
                 QJsonObject{{QStringLiteral("url"), url}, {QStringLiteral("pack"), path}}}});
}

void RyxCmdUpdateOperation::startUpadte()
{
    sendParams({{QStringLiteral("start_update"), true}});
}

void RyxCmdUpdateOperation::sendDownloadRemove(QString downloadPack)
{
    sendParams({{QStringLiteral("download_remove"), QJsonObject{{QStringLiteral("pack"), downloadPack}}}});
}

void RyxCmdUpdateOperation::sendParams(const QJsonObject &params)
{
    sendCmd(&params);
}

QString RyxCmdUpdateOperation::fileName() const
{
    // Takes the text after the last slash; a URL without one is returned whole.
    return m_downloadUrl.split(QLatin1Char('/')).last();
}

void RyxCmdUpdateOperation::handleResult(const QJsonObject &result)
{
    const QJsonValue loadValue = result.value(QLatin1String("load"));
    const QJsonValue totalValue = result.value(QLatin1String("total"));
    // Both numbers must arrive as JSON strings; plain numbers are refused here.
    if (!loadValue.isString() || !totalValue.isString()) {
        qCritical() << "Bad response from service";
        return;
    }
    bool ok = false;
    qlonglong load = loadValue.toString().toInt(&ok);
    if (!ok) {
        qCritical() << "Bad response from service" << "load key";
        load = 0;
    }
    qlonglong total = totalValue.toString().toInt(&ok);
    if (!ok) {
        qCritical() << "Bad response from service" << "total key";
        total = 0;
    }
    if (total != 0)
        emit downloadProgress(load, total);
    // Equality marks a finished download, stored in a form such as "app-8.1-20-x64.run%5242880"
    // for rememberedTotal to read. The name comes from the URL given to setDownloadUrl, not from
    // one passed to startDownloadUrl.
    if (load == total)
        RyxDataLocal::instance()->saveValueSetting(RyxBaseDataLocal::UPDATE_FILE_PATH,
                                                   fileName() + QLatin1Char('%') + QString::number(total));
}

void RyxCmdUpdateOperation::handleError(int code, const QString &message)
{
    Q_UNUSED(code)
    warnKeptPayload();
    emit downloadError(message);
}
