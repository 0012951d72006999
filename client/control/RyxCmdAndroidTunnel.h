#pragma once

#include "RyxCmdClientAbstract.h"

// The command "create android tunnel": parameters of a tunnel prepared for a mobile client.
class RyxCmdAndroidTunnel : public RyxCmdClientAbstract
{
    Q_OBJECT
public:
    explicit RyxCmdAndroidTunnel(QObject *parent = nullptr);

    void handleResult(const QJsonObject &result) override;
    void handleError(int code, const QString &message) override;

signals:
    void asked(QString address, QString gateway, int socket);
};
