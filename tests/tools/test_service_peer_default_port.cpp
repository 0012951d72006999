// The peer program and the control link both on the default control port 127.0.0.1:22143.
#include "RyxCmdClientAbstract.h"
#include "RyxJsonCmdController.h"
#include "ServiceCtlOld.h"
#include "log_capture.h"
#include "qt_print.h"
#include "service_peer_process.h"
#include "socket_pair.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using ryx_test::LogCapture;
using ryx_test::ServicePeerProcess;
using ryx_test::waitFor;

namespace {

// Starts a peer program on port 22143 and checks that a link given only a controller, and no port,
// reaches it. The reply collector is added to the controller before the link connects, the request
// is sent only once ctlConnected has fired, and the peer's answer arrives in handleResult, where
// the test reads it.
class StatesReplies : public RyxCmdClientAbstract
{
public:
    StatesReplies()
        : RyxCmdClientAbstract(RyxJsonCmdType::GetStates)
    {
    }
    void handleResult(const QJsonObject &result) override { results.append(result); }
    void handleError(int, const QString &) override {}
    QList<QJsonObject> results;
};

} // namespace

TEST(DefaultControlPort, PeerAndLinkMeetOn22143)
{
    ServicePeerProcess peer;
    ASSERT_TRUE(peer.start({QStringLiteral("--port"), QStringLiteral("22143")}));
    ASSERT_EQ(peer.port(), 22143);

    RyxJsonCmdController controller;
    StatesReplies states;
    controller.addNewHandler(&states);
    ServiceCtlOld link(&controller);
    EXPECT_EQ(link.port(), 22143);
    QSignalSpy connected(&link, &RyxServiceClient::ctlConnected);
    LogCapture log;
    link.connectToService();
    ASSERT_TRUE(waitFor([&] { return connected.count() == 1; }));
    EXPECT_TRUE(log.contains(QStringLiteral("[DBG] [] Connecting to localhost:  22143")));
    // indexOf gives -1 when no line matches, so the link must not have reported the port as held
    // by another user.
    EXPECT_EQ(log.indexOf(QStringLiteral("held by a process of another user")), -1);
    states.sendCmd();
    ASSERT_TRUE(waitFor([&] { return states.results.size() == 1; }));
    // The state is the string "true"; a JSON boolean would make toString() return an empty string.
    EXPECT_EQ(states.results.at(0).value(QLatin1String("states")).toObject().value(QLatin1String("tunnel")).toString(),
              QStringLiteral("true"));
}
