/*
 * Declares the QObject that owns the controller and its command objects, and lends three of them
 * to callers through getters. Requests enter through the two slots, which act on the same connect
 * command that connectCommand() returns.
 */
#pragma once

#include "RyxServerConnectionInfo.h"
#include "RyxServerInfo.h"

#include <QObject>

#include <memory>

// Forward declarations suffice for pointers; creating or deleting the objects needs the full
// headers.
class RyxJsonCmdController;
class RyxCmdAuth;
class RyxCmdStats;
class RyxCmdTunTap;
class RyxCmdStates;
class RyxCmdConnect;
class RyxCmdUserData;
class RyxCmdSystemTray;
class RyxCmdAndroidTunnel;
class RyxCmdLastConnectionData;

// The command side of one control connection: the controller and the nine
// command objects the updater registers with it.
class ConnectionManager : public QObject
{
    Q_OBJECT
public:
    explicit ConnectionManager(QObject *parent);
    ~ConnectionManager() override;

    // The getters lend pointers that stay valid only while this manager lives; callers must not
    // delete them.
    RyxJsonCmdController *controller() const { return m_controller.get(); }
    RyxCmdStates *stateCommand() const { return m_states.get(); }
    RyxCmdConnect *connectCommand() const { return m_connect.get(); }

public slots:
    void connectionRequest(RyxServerInfo server);
    void disconnectionRequest();

private:
    // Members are destroyed in reverse order, so the controller goes after the command objects.
    std::unique_ptr<RyxJsonCmdController> m_controller;
    std::unique_ptr<RyxCmdAuth> m_auth;
    std::unique_ptr<RyxCmdStats> m_stats;
    std::unique_ptr<RyxCmdTunTap> m_tunTap;
    std::unique_ptr<RyxCmdStates> m_states;
    std::unique_ptr<RyxCmdConnect> m_connect;
    std::unique_ptr<RyxCmdUserData> m_userData;
    std::unique_ptr<RyxCmdSystemTray> m_systemTray;
    std::unique_ptr<RyxCmdAndroidTunnel> m_androidTunnel;
    std::unique_ptr<RyxCmdLastConnectionData> m_lastConnectionData;
    RyxServerConnectionInfo m_connectionInfo;
};
