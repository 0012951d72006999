/*
 * Login request to a server, with its replies reduced to one text signal.
 */
#pragma once

#include "RyxCmdClientAbstract.h"

// The command "authorize".
class RyxCmdAuth : public RyxCmdClientAbstract
{
    Q_OBJECT
public:
    explicit RyxCmdAuth(QObject *parent = nullptr);

    void sendCmdAuth(const QString &address, quint16 port, const QString &user, const QString &password);

    void handleResult(const QJsonObject &result) override;
    void handleError(int code, const QString &message) override;

signals:
    // Also emitted for a successful reply, with that reply's message.
    void errorMessage(QString message);
};
