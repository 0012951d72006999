#pragma once

#include "RyxCmdClientAbstract.h"

// The command "update operation": the service downloads a new package, reports progress,
// removes a package and starts the update. A finished download is remembered in the
// setting "updatefilepath" as "<file name>%<total>".
class RyxCmdUpdateOperation : public RyxCmdClientAbstract
{
    Q_OBJECT
public:
    explicit RyxCmdUpdateOperation(QObject *parent = nullptr);

    void handleResult(const QJsonObject &result) override;
    void handleError(int code, const QString &message) override;

public slots:
    void setDownloadUrl(QString url);
    void setDownloadPack(QString pack);
    void setAvailableVersion(QString avVersion);
    void startDownload();
    void startDownloadUrl(QString url, QString path);
    void startUpadte();
    void sendDownloadRemove(QString downloadPack);

signals:
    void downloadProgress(qlonglong load, qlonglong total);
    void downloadError(QString message);

private:
    QString fileName() const;
    // The remembered package as a finished download, when it can be trusted.
    bool rememberedTotal(const QString &remembered, qulonglong *total) const;
    void sendParams(const QJsonObject &params);

    QString m_downloadUrl;
    QString m_downloadPack;
    QString m_availableVersion;
};
