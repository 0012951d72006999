/*
 * Requests the server list and turns the reply into one of three signals: servers with their
 * update time, an empty list with a text, or a network error. The no-CDB flag changes only wording
 * and logging, not the request or the choice of signal.
 */
#include "RyxCmdServersList.h"

#include <QDebug>
#include <QJsonArray>

RyxCmdServersList::RyxCmdServersList(QObject *parent)
    : RyxCmdClientAbstract(RyxJsonCmdType::GetServersList, parent)
{
}

void RyxCmdServersList::sendCmdGetServersList()
{
    sendCmd();
}

void RyxCmdServersList::setNoCdbMode(bool enabled)
{
    m_noCdbMode = enabled;
}

void RyxCmdServersList::handleResult(const QJsonObject &result)
{
    qDebug() << "RyxCmdServersList::handleResult :" << result;
    const QJsonValue servers = result.value(QLatin1String("servers"));
    if (!servers.isArray()) {
        qCritical() << "Bad response from service";
        return;
    }
    RyxServerInfoList list;
    const bool parsed = RyxServerInfo::fromJSON(servers.toArray(), list);
    // Tested before the parse result, so a failed parse that yields no server counts as an empty
    // list; one that yields some is logged and dropped without a signal.
    if (list.isEmpty()) {
        if (m_noCdbMode) {
            qDebug() << "[noCDB QML] Empty server list in noCDB mode, skipping CDB fallback";
            emit sigEmptyList(tr("Empty server list after filtering"));
        } else {
            emit sigEmptyList(tr("No servers available on this CDB. Try another..."));
        }
        return;
    }
    if (!parsed) {
        qCritical() << "Error parse response from service";
        return;
    }
    bool ok = false;
    // The time must be a string of seconds: "86400" gives 2 January 1970 UTC, while a missing
    // field or a plain JSON number counts as 0, the epoch.
    qint64 seconds = result.value(QLatin1String("update_time")).toString().toLongLong(&ok);
    if (!ok)
        seconds = 0;
    emit sigServersListUpdate(list, QDateTime::fromSecsSinceEpoch(seconds));
}

void RyxCmdServersList::handleError(int code, const QString &message)
{
    switch (code) {
    case 101:
        emit sigErrorNetwork(tr("Internet is not available. \nError code: %1\nCheck the connection").arg(code));
        break;
    case -666:
        emit sigErrorNetwork(
            tr("Remote server disconnected before he sends all... \nError code: %1\nCheck the connection").arg(code));
        break;
    case -667:
        emit sigErrorNetwork(tr("Remote server replied only with headers... Error code: %1").arg(code));
        break;
    case -668:
        emit sigErrorNetwork(
            tr("Remote server disconnected without reply. Try again... \nError code: %1\nCheck the connection")
                .arg(code));
        break;
    // These two reach the receiver as an empty list with the given message, not as a network
    // error.
    case -32001:
    case -32003:
        if (m_noCdbMode)
            qDebug() << "[noCDB QML] Error in noCDB mode:" << code << message;
        emit sigEmptyList(message);
        break;
    default:
        emit sigErrorNetwork(message);
        break;
    }
}
