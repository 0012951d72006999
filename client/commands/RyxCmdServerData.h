#pragma once

#include "RyxCmdServiceAbstract.h"
#include "RyxServerInfo.h"

// The command "send server data": the service announces the current server; the client
// sends it a server address with the connection mode.
class RyxCmdServerData : public RyxCmdServiceAbstract
{
    Q_OBJECT
public:
    explicit RyxCmdServerData(QObject *parent = nullptr);

    void handle(const QJsonObject *payload) override;
    void sendServerData(const QString &address, quint16 port);
    void sendOrderData(const QString &address, quint16 port);

signals:
    void sentCurrentServerInfo(RyxServerInfo server);

private:
    void sendMode(const QString &address, quint16 port, const QString &mode);
};
