/*
 * Asks the service for the geo-IP text and signals it; an error is only logged.
 */
#include "RyxCmdGeoIP.h"

#include <QDebug>

RyxCmdGeoIP::RyxCmdGeoIP(QObject *parent)
    : RyxCmdClientAbstract(RyxJsonCmdType::GeoIp, parent)
{
}

void RyxCmdGeoIP::sendRequest()
{
    sendCmd();
}

void RyxCmdGeoIP::handleResult(const QJsonObject &result)
{
    // A missing or non-string field is signalled as an empty string.
    emit sigGeoIP(result.value(QLatin1String("geo_ip")).toString());
}

void RyxCmdGeoIP::handleError(int code, const QString &message)
{
    qDebug() << " --->UiCMD<--- " << "virtual void RyxCmdGeoIP::handleError(int, const QString&)"
             << QStringLiteral("%1 %2").arg(code).arg(message);
}
