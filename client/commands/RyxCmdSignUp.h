#pragma once

#include "RyxCmdClientAbstract.h"

// The command "send sign up request". The password travels to the service, which needs
// it, but never into the log.
class RyxCmdSignUp : public RyxCmdClientAbstract
{
    Q_OBJECT
public:
    explicit RyxCmdSignUp(QObject *parent = nullptr);

    void sendSignUpRequest(const QString &site, const QString &email, const QString &password);
    void handleResult(const QJsonObject &result) override;
    void handleError(int code, const QString &message) override;

signals:
    void sigSignUpAnswer(QString a_dataAnswerSignUp);
};
