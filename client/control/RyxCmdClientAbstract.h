#pragma once

#include "RyxCmdAbstract.h"

// A command that the client sends and whose replies it handles: a reply payload
// goes to handleResult(), or to handleError() when it carries an "error" object.
class RyxCmdClientAbstract : public RyxCmdAbstract
{
    Q_OBJECT
public:
    explicit RyxCmdClientAbstract(RyxJsonCmdType type, QObject *parent = nullptr);

    void handle(const QJsonObject *payload) override;
    virtual void handleResult(const QJsonObject &result) = 0;
    virtual void handleError(int code, const QString &message) = 0;

    // The payload being handled as an error; null outside handleError().
    const QJsonObject *keptPayload() const { return m_keptPayload; }

protected:
    // The "message" of a successful reply of the connection commands; logs the reply
    // and, when the member is missing, a warning.
    static bool replyMessage(const QJsonObject &result, QString *message);
    // Logs the kept payload, with passwords masked, as a warning.
    void warnKeptPayload() const;

private:
    const QJsonObject *m_keptPayload = nullptr;
};
