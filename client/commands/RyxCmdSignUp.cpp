/*
 * Sends the sign-up data to the service and hands its answer text on unchanged in sigSignUpAnswer.
 */
#include "RyxCmdSignUp.h"

#include <QDebug>

RyxCmdSignUp::RyxCmdSignUp(QObject *parent)
    : RyxCmdClientAbstract(RyxJsonCmdType::SendSignUpRequest, parent)
{
}

void RyxCmdSignUp::sendSignUpRequest(const QString &site, const QString &email, const QString &password)
{
    const QJsonObject payload{{QStringLiteral("site"), site},
                              {QStringLiteral("email"), email},
                              {QStringLiteral("password"), password}};
    sendCmd(&payload);
}

void RyxCmdSignUp::handleResult(const QJsonObject &result)
{
    // The answer is not judged here: a missing or non-string field becomes an empty string and is
    // signalled all the same.
    const QString answer = result.value(QLatin1String("sign_up_answer")).toString();
    qDebug() << answer;
    emit sigSignUpAnswer(answer);
}

void RyxCmdSignUp::handleError(int code, const QString &message)
{
    Q_UNUSED(code)
    Q_UNUSED(message)
    warnKeptPayload();
}
