#pragma once

#include "RyxCmdClientAbstract.h"

// The command "get user data": the stored user data, or the country of the user.
class RyxCmdUserData : public RyxCmdClientAbstract
{
    Q_OBJECT
public:
    static const QString userParam;
    static const QString passwordParam;
    static const QString addressParam;

    explicit RyxCmdUserData(QObject *parent = nullptr);

    void handleResult(const QJsonObject &result) override;
    void handleError(int code, const QString &message) override;

signals:
    void sigUserData(QString user, QString password, QString address);
    void sigCoutryISOReceived(QString);
};
