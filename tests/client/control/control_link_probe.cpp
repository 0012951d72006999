// Connects the updater's control link once to 127.0.0.1:<port> and prints whether the
// link took the listener there: "accepted" or "refused" ("no connection" when none came
// within 10 s). Tests run it as another user than themselves.
#include "RyxJsonCmdController.h"
#include "ServiceCtlOld.h"

#include <QCoreApplication>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const quint16 port = QCoreApplication::arguments().value(1).toUShort();
    if (port == 0) {
        std::fputs("usage: control_link_probe <port>\n", stderr);
        return 2;
    }
    RyxJsonCmdController controller;
    ServiceCtlOld link(&controller);
    link.setPort(port);
    bool linked = false;
    QObject::connect(&link, &RyxServiceClient::ctlConnected, [&] { linked = true; });
    auto finish = [&](const char *verdict, int status) {
        // No reconnecting and no unit start on the way out.
        link.stopManagingService();
        std::puts(verdict);
        std::fflush(stdout);
        app.exit(status);
    };
    // Connected after the link's own slot: by then it has taken or refused the listener.
    QObject::connect(link.socket(), &QTcpSocket::connected, [&] { finish(linked ? "accepted" : "refused", 0); });
    QTimer::singleShot(10000, [&] { finish("no connection", 1); });
    link.connectToService();
    return app.exec();
}
