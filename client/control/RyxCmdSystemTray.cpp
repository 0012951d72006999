/*
 * Exchanges "client info" messages in both directions, with the key names of RequestType as the
 * "action" texts. The send methods turn an enum value into its key; handle() looks a received key
 * up again and emits the matching signal. Renaming an enumerator therefore changes the wire text.
 * Both directions rely on s_requestTypes, which the constructor fills.
 */
#include "RyxCmdSystemTray.h"

#include <QDebug>
#include <QJsonArray>

QMetaEnum RyxCmdSystemTray::s_requestTypes;

RyxCmdSystemTray::RyxCmdSystemTray(QObject *parent)
    : RyxCmdServiceAbstract(RyxJsonCmdType::ClientInfo, parent)
{
    // Registered by name so that a CdbMode argument can pass through a queued connection.
    qRegisterMetaType<CdbMode>("CdbMode");
    // Shared by all instances, so the first one constructed fills it.
    if (!s_requestTypes.isValid())
        s_requestTypes = QMetaEnum::fromType<RequestType>();
}

void RyxCmdSystemTray::sendGuiCmd(RequestType type)
{
    const QString key = QString::fromLatin1(s_requestTypes.valueToKey(type));
    qDebug() << "cmd sendGuiCmd " << key;
    const QJsonObject payload{{QStringLiteral("action"), key}};
    sendCmd(&payload);
}

void RyxCmdSystemTray::sendChangeServer(const QString &name, const QString &address)
{
    qDebug().noquote() << QStringLiteral("cmd sendChangeServer name[%1],ip[%2]").arg(name, address);
    // The array holds name, then address, the same order in which handle() reads a change_server
    // value.
    const QJsonObject payload{
        {QStringLiteral("action"), QString::fromLatin1(s_requestTypes.valueToKey(change_server))},
        {QStringLiteral("value"), QJsonArray{name, address}},
    };
    sendCmd(&payload);
}

void RyxCmdSystemTray::sendSelectCdbMode(CdbMode mode)
{
    qDebug().noquote() << QStringLiteral("cmd sendSelectCdbMode mode[%1]").arg(int(mode));
    const QJsonObject payload{
        {QStringLiteral("action"), QString::fromLatin1(s_requestTypes.valueToKey(select_cdb_mode))},
        {QStringLiteral("value"), int(mode)},
    };
    sendCmd(&payload);
}

void RyxCmdSystemTray::handle(const QJsonObject *payload)
{
    if (!payload->contains(QLatin1String("action")))
        return;
    const QString action = payload->value(QLatin1String("action")).toString();
    // Exact key texts only: the meta-object would also take "RyxCmdSystemTray::key".
    int type = -1;
    // The search ends once type is no longer negative. An unknown action leaves -1, which reaches
    // the default case and emits nothing.
    for (int i = 0; i < s_requestTypes.keyCount() && type < 0; i++) {
        if (action == QLatin1String(s_requestTypes.key(i)))
            type = s_requestTypes.value(i);
    }
    qDebug().noquote() << QStringLiteral("Request for show interface \"%1\", type #%2").arg(action, QString::number(type));
    switch (type) {
    case show_window: emit showGui(); break;
    case setting: emit showSettingInterface(); break;
    case statistic: emit showStatisticInterface(); break;
    case login: emit showLoginInterface(); break;
    case dashboard: emit showDashboardInterface(); break;
    case client_started: emit clientFound(); break;
    case client_exited: emit clientClosed(); break;
    case apllication_quit: emit quitRequest(); break;
    case tray_application_running: emit trayApplicationFound(); break;
    case change_server: {
        const QJsonArray value = payload->value(QLatin1String("value")).toArray();
        // at() beyond the end gives an undefined value, so a missing or short array arrives as
        // empty texts.
        emit changeServer(value.at(0).toString(), value.at(1).toString());
        break;
    }
    case select_cdb_mode:
        // A missing or non-numeric value reads as 0, so the signal then carries CdbMode(0).
        emit guiSelectCdbMode(CdbMode(payload->value(QLatin1String("value")).toInt()));
        break;
    default: break;
    }
}
