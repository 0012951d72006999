/*
 * Fixes the direction to ServiceSide, so that errors travel in the same "result" member as
 * ordinary answers.
 */
#include "RyxCmdServiceAbstract.h"

RyxCmdServiceAbstract::RyxCmdServiceAbstract(RyxJsonCmdType type, QObject *parent)
    : RyxCmdAbstract(ServiceSide, type, parent)
{
}

void RyxCmdServiceAbstract::sendSimpleError(int code, const QString &message)
{
    const QJsonObject payload{
        {QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}},
    };
    sendCmd(&payload);
}
