/*
 * Builds the "connection" requests, which share one command name and differ in their "action"
 * member, and turns the replies into signals. A successful reply passes its message on. Errors are
 * sorted by code: some are dropped, some get a fixed text, and the rest are reported as received.
 */
#include "RyxCmdConnect.h"

#include <QDebug>

RyxCmdConnect::RyxCmdConnect(QObject *parent)
    : RyxCmdClientAbstract(RyxJsonCmdType::Connection, parent)
{
}

void RyxCmdConnect::sendCmdConnect(QString a_addr, ushort a_port, QString a_user, QString a_pswd, bool a_updateRouteTable,
                                   QString a_runScriptPath, bool a_runAfterConnect)
{
    QJsonObject payload{
        {QStringLiteral("action"), QStringLiteral("Connect")},
        {QStringLiteral("address"), a_addr},
        {QStringLiteral("port"), int(a_port)},
        {QStringLiteral("updateRouteTable"), a_updateRouteTable},
    };
    // Empty credentials are left out of the request instead of being sent as empty texts.
    if (!a_user.isEmpty())
        payload.insert(QStringLiteral("user"), a_user);
    if (!a_pswd.isEmpty())
        payload.insert(QStringLiteral("password"), a_pswd);
    // The two script members go in together, so a_runAfterConnect has no effect without a path.
    if (!a_runScriptPath.isEmpty()) {
        payload.insert(QStringLiteral("run_script_path"), a_runScriptPath);
        payload.insert(QStringLiteral("run_script_after_connect"), a_runAfterConnect);
    }
    sendCmd(&payload);
}

void RyxCmdConnect::sendCmdConnectByOrder(QString a_addr)
{
    const QJsonObject payload{
        {QStringLiteral("action"), QStringLiteral("ConnectByOrder")},
        {QStringLiteral("address"), a_addr},
        {QStringLiteral("port"), 80},
    };
    sendCmd(&payload);
}

void RyxCmdConnect::sendCmdDisconnect()
{
    sendAction(QStringLiteral("Disconnect"));
}

void RyxCmdConnect::sendCmdRestartService(bool if_running)
{
    sendAction(if_running ? QStringLiteral("RestartServiceIfRunning") : QStringLiteral("RestartService"));
}

void RyxCmdConnect::sendAction(const QString &action)
{
    const QJsonObject payload{{QStringLiteral("action"), action}};
    sendCmd(&payload);
}

void RyxCmdConnect::handleResult(const QJsonObject &result)
{
    QString message;
    if (replyMessage(result, &message))
        emit errorMessage(message);
}

void RyxCmdConnect::handleError(int code, const QString &message)
{
    qDebug() << "handleError";
    // Logged before the codes are sorted, so that the errors dropped below still leave a trace.
    warnKeptPayload();
    if (code == -10) {
        qWarning() << "Code: -10 (the hash of the conditional transaction) is temporarily ignored.";
        return;
    }
    if (code == -1025 || code == 6543) {
        emit errorMessage(QStringLiteral("Server not available. Please, try others or the same later"));
        return;
    }
    if (code == 110) {
        emit connectionFail();
        emit errorMessage(QStringLiteral("Server not available. Network connection is disabled."));
        return;
    }
    // Code and text must both match; 10053 with another text is reported like any other error.
    if (code == 10053 && message == QLatin1String("Unknown error"))
        return;
    emit errorMessage(message);
    // The two-argument arg() fills both places in one pass, so a "%1" inside the message stays as
    // it is. Code 5 with "Refused" gives "code: 5, message: Refused".
    emit errorMessageWithCode(QStringLiteral("code: %1, message: %2").arg(QString::number(code), message));
}
