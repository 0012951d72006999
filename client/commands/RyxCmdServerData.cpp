/*
 * Exchanges server data with the service in both directions. handle builds a RyxServerInfo from an
 * incoming message and signals it, while sendServerData and sendOrderData go through sendMode and
 * differ only in the connect mode they name.
 */
#include "RyxCmdServerData.h"

#include <QDebug>

RyxCmdServerData::RyxCmdServerData(QObject *parent)
    : RyxCmdServiceAbstract(RyxJsonCmdType::SendServerData, parent)
{
}

// The payload is read directly and must not be null.
void RyxCmdServerData::handle(const QJsonObject *payload)
{
    qDebug() << "RyxCmdServerData::handle";
    RyxServerInfo server;
    const auto text = [payload](const char *name) { return payload->value(QLatin1String(name)).toString(); };
    // Tells whether the field is present and logs its value. A field absent from the message
    // leaves the server's default untouched, where setting an empty text could overwrite it.
    const auto has = [payload](const char *name) {
        if (!payload->contains(QLatin1String(name)))
            return false;
        qDebug() << name << payload->value(QLatin1String(name)).toVariant().toString();
        return true;
    };
    if (has("address"))
        server.setAddress(text("address"));
    if (has("address6"))
        server.setAddress6(text("address6"));
    // Low 16 bits of the number, as the service's peers read it (70000 gives 4464).
    if (has("port"))
        server.setPort(static_cast<quint16>(static_cast<quint32>(payload->value(QLatin1String("port")).toInt())));
    if (has("name"))
        server.setName(text("name"));
    if (has("location"))
        server.setLocation(text("location"));
    if (has("state"))
        server.setOnline(text("state"));
    // Emitted even when none of the fields was present.
    emit sentCurrentServerInfo(server);
}

void RyxCmdServerData::sendServerData(const QString &address, quint16 port)
{
    sendMode(address, port, QStringLiteral("useCDB"));
}

void RyxCmdServerData::sendOrderData(const QString &address, quint16 port)
{
    sendMode(address, port, QStringLiteral("noCDB"));
}

void RyxCmdServerData::sendMode(const QString &address, quint16 port, const QString &mode)
{
    const QJsonObject payload{{QStringLiteral("address"), address},
                              {QStringLiteral("port"), port},
                              {QStringLiteral("connect_mode"), mode}};
    sendCmd(&payload);
}
