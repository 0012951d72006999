/*
 * Creates the controller and its command objects, registers each command object with that
 * controller, and turns the two request slots into calls on the connect command. Everything is
 * built in the constructor, so the slots and getters can use the objects without null checks.
 */
#include "ConnectionManager.h"

#include "RyxCmdAndroidTunnel.h"
#include "RyxCmdAuth.h"
#include "RyxCmdConnect.h"
#include "RyxCmdLastConnectionData.h"
#include "RyxCmdStates.h"
#include "RyxCmdStats.h"
#include "RyxCmdSystemTray.h"
#include "RyxCmdTunTap.h"
#include "RyxCmdUserData.h"
#include "RyxJsonCmdController.h"

ConnectionManager::ConnectionManager(QObject *parent)
    : QObject(parent)
    , m_connectionInfo(this)
{
    m_stats = std::make_unique<RyxCmdStats>();
    m_states = std::make_unique<RyxCmdStates>();
    m_connect = std::make_unique<RyxCmdConnect>();
    m_auth = std::make_unique<RyxCmdAuth>();
    m_userData = std::make_unique<RyxCmdUserData>();
    m_lastConnectionData = std::make_unique<RyxCmdLastConnectionData>();
    m_tunTap = std::make_unique<RyxCmdTunTap>();
    m_androidTunnel = std::make_unique<RyxCmdAndroidTunnel>();
    m_systemTray = std::make_unique<RyxCmdSystemTray>();
    m_controller = std::make_unique<RyxJsonCmdController>();

    // Registration passes plain pointers; ownership stays with the unique_ptr members, so each
    // object must exist before its line here.
    m_controller->addNewHandler(m_stats.get());
    m_controller->addNewHandler(m_states.get());
    m_controller->addNewHandler(m_connect.get());
    m_controller->addNewHandler(m_auth.get());
    m_controller->addNewHandler(m_userData.get());
    m_controller->addNewHandler(m_lastConnectionData.get());
    m_controller->addNewHandler(m_tunTap.get());
    m_controller->addNewHandler(m_androidTunnel.get());
    m_controller->addNewHandler(m_systemTray.get());
}

// Defaulted here, where the included headers complete the types that the unique_ptr members must
// delete.
ConnectionManager::~ConnectionManager() = default;

void ConnectionManager::connectionRequest(RyxServerInfo server)
{
    // Only the address and port come from the server; the strings are left null and the flags
    // fixed.
    m_connect->sendCmdConnect(server.address(), server.port(), QString(), QString(), true, QString(), false);
}

void ConnectionManager::disconnectionRequest()
{
    m_connect->sendCmdDisconnect();
}
