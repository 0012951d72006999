// Feeds arbitrary bytes through a loopback socket to the control link's message splitter
// and hands every message it cuts to the command controller with the client's command
// objects registered. The first byte chooses the write size, so terminators straddle reads.
#include "RyxCmdAndroidTunnel.h"
#include "RyxCmdAuth.h"
#include "RyxCmdConnect.h"
#include "RyxCmdLastConnectionData.h"
#include "RyxCmdParser.h"
#include "RyxCmdStates.h"
#include "RyxCmdStats.h"
#include "RyxCmdTunTap.h"
#include "RyxCmdUserData.h"
#include "RyxJsonCmdController.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdint>
#include <memory>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RYX_FUZZ_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define RYX_FUZZ_ASAN 1
#endif
#ifdef RYX_FUZZ_ASAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

void s_quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

struct Link {
    QTcpServer server;
    QTcpSocket client;
    QTcpSocket *peer = nullptr;
    RyxJsonCmdController controller;
    RyxCmdStates states;
    RyxCmdConnect connect;
    RyxCmdStats stats;
    RyxCmdAuth auth;
    RyxCmdUserData userData;
    RyxCmdLastConnectionData lastConnection;
    RyxCmdTunTap tunTap;
    RyxCmdAndroidTunnel tunnel;

    Link()
    {
        server.listen(QHostAddress::LocalHost, 0);
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        client.waitForConnected(5000);
        server.waitForNewConnection(5000);
        peer = server.nextPendingConnection();
        for (RyxCmdAbstract *cmd : std::initializer_list<RyxCmdAbstract *>{
                 &states, &connect, &stats, &auth, &userData, &lastConnection, &tunTap, &tunnel})
            controller.addNewHandler(cmd);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int s_argc = 1;
    static char s_name[] = "fuzz_control";
    static char *s_argv[] = {s_name, nullptr};
    static QCoreApplication *s_app = [] {
        qInstallMessageHandler(s_quiet);
        return new QCoreApplication(s_argc, s_argv);
    }();
    (void)s_app;
    static Link *s_link = new Link; // one connection for the whole run, as in the product
    if (!s_link->peer || size < 1 || size > 65536)
        return 0;

    // A parser per input, so one input's unterminated rest does not reach the next.
    RyxCmdParser parser(&s_link->client, nullptr);
    qint64 consumed = 0;
    QObject::connect(&parser, &RyxCmdParser::cmdReady, [&consumed](const QByteArray &message) {
        consumed += message.size() + 1; // the message keeps "}\n" of its "}\n\n"
        // Qt 5.15's QJsonDocument::fromJson leaks 144 bytes on an object with a repeated
        // key; that leak is Qt's, so the controller's allocations are not leak-checked.
#ifdef RYX_FUZZ_ASAN
        __lsan_disable();
#endif
        s_link->controller.handleCmd(message);
#ifdef RYX_FUZZ_ASAN
        __lsan_enable();
#endif
    });
    const qint64 chunk = 1 + data[0];
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    const qint64 total = qint64(size) - 1;
    for (qint64 at = 0; at < total; at += chunk) {
        s_link->peer->write(bytes + at, qMin(chunk, total - at));
        s_link->peer->flush();
    }
    QElapsedTimer timer;
    timer.start();
    while (consumed + parser.pending().size() < total && timer.elapsed() < 5000) {
        if (s_link->peer->bytesToWrite() > 0)
            s_link->peer->waitForBytesWritten(10);
        s_link->client.waitForReadyRead(10);
    }
    return 0;
}
