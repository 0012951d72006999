#pragma once

#include "RyxCmdClientAbstract.h"

// The command "connection": connect to a VPN server or by a node order, disconnect,
// restart the service; error replies become user-facing messages.
class RyxCmdConnect : public RyxCmdClientAbstract
{
    Q_OBJECT
public:
    explicit RyxCmdConnect(QObject *parent = nullptr);

    void handleResult(const QJsonObject &result) override;
    void handleError(int code, const QString &message) override;

signals:
    void errorMessage(QString message);
    void errorMessageWithCode(QString message);
    void connectionFail();

public slots:
    void sendCmdConnect(QString a_addr, ushort a_port, QString a_user = QString(), QString a_pswd = QString(),
                        bool a_updateRouteTable = true, QString a_runScriptPath = QString(), bool a_runAfterConnect = false);
    void sendCmdConnectByOrder(QString a_addr);
    void sendCmdDisconnect();
    void sendCmdRestartService(bool if_running = false);

private:
    void sendAction(const QString &action);
};
