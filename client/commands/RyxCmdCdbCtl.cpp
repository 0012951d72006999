/*
 * Asks the service for its CDB list or sends a new one, and fills RyxCdbManager from it. The
 * valueParam field tells the two apart, 0 for a read and 1 for a replacement. Sent and received
 * lists meet in _updateCmds, which ends in sigCdbList.
 */
#include "RyxCmdCdbCtl.h"

#include "RyxCdbManager.h"
#include "RyxJsonParams.h"
#include "ryx_net.h"

#include <QDebug>

const QString RyxCmdCdbCtl::cdbParam = RyxJsonParams::toString(RyxJsonParams::Cdb);
const QString RyxCmdCdbCtl::valueParam = RyxJsonParams::toString(RyxJsonParams::Value);

RyxCmdCdbCtl::RyxCmdCdbCtl(QObject *parent)
    : RyxCmdClientAbstract(RyxJsonCmdType::CdbList, parent)
{
}

void RyxCmdCdbCtl::sendCmdGetList()
{
    const QJsonObject payload{{cdbParam, QString()}, {valueParam, 0}};
    sendCmd(&payload);
}

void RyxCmdCdbCtl::sendCmdSetList(const QString &list)
{
    const QJsonObject payload{{cdbParam, list}, {valueParam, 1}};
    sendCmd(&payload);
    _updateCmds(list);
}

void RyxCmdCdbCtl::handleResult(const QJsonObject &result)
{
    if (!result.contains(cdbParam) || !result.contains(valueParam)) {
        qWarning() << maskedForLog(result);
        return;
    }
    if (result.value(valueParam).toInt() != 0) {
        qWarning() << "Service should not send SET value." << maskedForLog(result);
        return;
    }
    _updateCmds(result.value(cdbParam).toString());
}

void RyxCmdCdbCtl::handleError(int code, const QString &message)
{
    Q_UNUSED(code)
    Q_UNUSED(message)
    warnKeptPayload();
}

void RyxCmdCdbCtl::_updateCmds(const QString &value)
{
    RyxCdbManager &cdb = RyxCdbManager::instance();
    // The new list replaces the old one; an empty string leaves no servers, and sigCdbList is
    // still emitted.
    cdb.clear();
    for (const QString &part : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QByteArray text = part.toLatin1();
        char host[RYX_NET_HOST_SIZE] = {};
        uint16_t port = 0;
        // An entry that does not parse is skipped and the rest are kept. A port still 0 after
        // parsing becomes 80.
        if (ryx_net_parse_config_address(text.constData(), host, &port, nullptr, nullptr) < 0)
            continue;
        cdb.addServer(QString::fromLatin1(host), port ? port : 80);
    }
    emit sigCdbList();
}
