// The connection manager's commands and their registration with the controller.
#include "ConnectionManager.h"
#include "RyxCmdAbstract.h"
#include "RyxCmdConnect.h"
#include "RyxCmdStates.h"
#include "RyxJsonCmdController.h"

#include <QJsonDocument>
#include <QSignalSpy>

#include <gtest/gtest.h>

// Checks which commands a connection manager registers with its controller and which JSON messages
// its requests emit. Handlers are looked up by type number, while a spy on sendRyxCmd catches the
// messages, so no connected service is needed to read them in order.
TEST(ConnectionManager, RegistersTheNineCommandsOfTheUpdater)
{
    QObject owner;
    ConnectionManager manager(&owner);
    RyxJsonCmdController *controller = manager.controller();
    const QList<int> registered{0, 1, 2, 3, 4, 5, 7, 10, 18};
    // Goes past the registered numbers on purpose: the other 16 of the 25 types must give null, so
    // an additional registration fails as well.
    for (int type = 0; type <= 24; type++) {
        RyxCmdAbstract *handler = controller->findHandler(RyxJsonCmdType(type));
        if (registered.contains(type)) {
            ASSERT_NE(handler, nullptr) << type;
            EXPECT_EQ(int(handler->cmd()), type);
        } else {
            EXPECT_EQ(handler, nullptr) << type;
        }
    }
    // The cast to the base class gives both sides the same pointer type; the registered handler
    // must be the very object that the accessor returns.
    EXPECT_EQ(controller->findHandler(RyxJsonCmdType::GetStates), static_cast<RyxCmdAbstract *>(manager.stateCommand()));
    EXPECT_EQ(controller->findHandler(RyxJsonCmdType::Connection),
              static_cast<RyxCmdAbstract *>(manager.connectCommand()));
}

TEST(ConnectionManager, ConnectionRequestSendsAddressPortAndRouteTable)
{
    QObject owner;
    ConnectionManager manager(&owner);
    QSignalSpy sent(manager.controller(), &RyxJsonCmdController::sendRyxCmd);
    manager.connectionRequest(RyxServerInfo(QStringLiteral("DE"), QStringLiteral("Europe.Berlin"),
                                            QStringLiteral("10.1.2.3"), 8443));
    ASSERT_EQ(sent.count(), 1);
    const QJsonObject message = QJsonDocument::fromJson(sent.at(0).at(0).toByteArray()).object();
    EXPECT_EQ(message.value("command").toString(), "connection");
    const QJsonObject params = message.value("params").toObject();
    // QJsonObject returns its keys sorted, so this fixes the exact set of parameters; the country
    // and place names are not among them.
    EXPECT_EQ(params.keys(), (QStringList{"action", "address", "port", "updateRouteTable"}));
    EXPECT_EQ(params.value("action").toString(), "Connect");
    EXPECT_EQ(params.value("address").toString(), "10.1.2.3");
    EXPECT_EQ(params.value("port").toInt(), 8443);
    EXPECT_TRUE(params.value("updateRouteTable").toBool());

    manager.disconnectionRequest();
    ASSERT_EQ(sent.count(), 2);
    const QJsonObject disconnect = QJsonDocument::fromJson(sent.at(1).at(0).toByteArray()).object();
    // Comparing the whole object shows that a disconnect carries the action alone, without address
    // or port.
    EXPECT_EQ(disconnect.value("params").toObject(), (QJsonObject{{"action", "Disconnect"}}));
}
