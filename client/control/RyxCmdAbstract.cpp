/*
 * Holds the one table that ties command types to their wire names and uses it both ways: sendCmd()
 * names outgoing messages through commandToString(), and getCommand() classifies incoming
 * documents through stringToCommand(). A finished message leaves as bytes through the send()
 * signal; writing them out is left to the receiver. For logging, maskedForLog() and s_masked()
 * call each other to walk nested JSON.
 */
#include "RyxCmdAbstract.h"

#include <QDebug>
#include <QJsonArray>

#include <stdexcept>

RyxCmdAbstract::RyxCmdAbstract(Direction direction, RyxJsonCmdType type, QObject *parent)
    : QObject(parent)
    , m_direction(direction)
    , m_commandType(type)
{
}

const QMap<RyxJsonCmdType, QString> &RyxCmdAbstract::cmdString()
{
    // A type needs an entry here before it can be sent or recognised. Names must stay unique,
    // since the reverse search returns the first match.
    static const QMap<RyxJsonCmdType, QString> names = {
        {RyxJsonCmdType::Authorize, QStringLiteral("authorize")},
        {RyxJsonCmdType::Connection, QStringLiteral("connection")},
        {RyxJsonCmdType::Stats, QStringLiteral("stats")},
        {RyxJsonCmdType::GetStates, QStringLiteral("get states")},
        {RyxJsonCmdType::GetUserData, QStringLiteral("get user data")},
        {RyxJsonCmdType::GetLastConnectionData, QStringLiteral("get last connection data")},
        {RyxJsonCmdType::CreateAndroidTunnel, QStringLiteral("create android tunnel")},
        {RyxJsonCmdType::GetServersList, QStringLiteral("get servers list")},
        {RyxJsonCmdType::GetNews, QStringLiteral("get news")},
        {RyxJsonCmdType::TapDriver, QStringLiteral("tap driver")},
        {RyxJsonCmdType::PingServer, QStringLiteral("ping server")},
        {RyxJsonCmdType::SendServerData, QStringLiteral("send server data")},
        {RyxJsonCmdType::SendBugReport, QStringLiteral("send bug report")},
        {RyxJsonCmdType::BugReportsStatusRequest, QStringLiteral("bug reports status request")},
        {RyxJsonCmdType::SendSignUpRequest, QStringLiteral("send sign up request")},
        {RyxJsonCmdType::ClientInfo, QStringLiteral("client info")},
        {RyxJsonCmdType::CdbList, QStringLiteral("cdb list")},
        {RyxJsonCmdType::NodeInfo, QStringLiteral("node info")},
        {RyxJsonCmdType::UpdateOperation, QStringLiteral("update operation")},
        {RyxJsonCmdType::GeoIp, QStringLiteral("geo ip")},
        {RyxJsonCmdType::DataLocal, QStringLiteral("data local")},
    };
    return names;
}

QString RyxCmdAbstract::commandToString(RyxJsonCmdType type)
{
    const auto it = cmdString().constFind(type);
    if (it == cmdString().constEnd())
        throw std::runtime_error("Unknown RyxCommand. Add his to cmdStrings!");
    return it.value();
}

RyxJsonCmdType RyxCmdAbstract::stringToCommand(const QString &name)
{
    // The map is keyed by type, so a name is found by walking the values; the comparison is exact,
    // including case.
    for (auto it = cmdString().constBegin(); it != cmdString().constEnd(); ++it) {
        if (it.value() == name)
            return it.key();
    }
    return RyxJsonCmdType::Unknown;
}

RyxJsonCmdType RyxCmdAbstract::getCommand(const QJsonDocument &document)
{
    // A document that holds an array or nothing gives an empty object and so ends as NoCommand.
    const QJsonObject object = document.object();
    if (!object.contains(QLatin1String("command"))) {
        qCritical() << "Not found command field";
        return RyxJsonCmdType::NoCommand;
    }
    // A "command" that is not a string reads as an empty text, matches no entry and gives Unknown.
    return stringToCommand(object.value(QLatin1String("command")).toString());
}

// Declared ahead because the two functions are mutually recursive.
static QJsonValue s_masked(const QJsonValue &value);

QJsonObject RyxCmdAbstract::maskedForLog(const QJsonObject &object)
{
    QJsonObject out;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        // The whole value is replaced, so an object or array under this key is not descended into.
        if (it.key() == QLatin1String("password"))
            out.insert(it.key(), QStringLiteral("***"));
        else
            out.insert(it.key(), s_masked(it.value()));
    }
    return out;
}

static QJsonValue s_masked(const QJsonValue &value)
{
    if (value.isObject())
        return RyxCmdAbstract::maskedForLog(value.toObject());
    // Arrays are rebuilt item by item, so [{"password": "x"}] becomes [{"password": "***"}].
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue &item : value.toArray())
            out.append(s_masked(item));
        return out;
    }
    return value;
}

RyxJsonCmdType RyxCmdAbstract::cmd() const
{
    return m_commandType;
}

void RyxCmdAbstract::sendCmd(const QJsonObject *payload)
{
    QJsonObject message;
    // A type without a wire name throws here, before send() is emitted.
    message.insert(QLatin1String("command"), commandToString(m_commandType));
    // A null payload leaves the member out altogether, while an empty object is still sent as {}.
    if (payload)
        message.insert(m_direction == ClientSide ? QLatin1String("params") : QLatin1String("result"), *payload);
    // The indented form closes with a brace and one line feed, the same ending RyxCmdParser leaves
    // on a message.
    emit send(QJsonDocument(message).toJson(QJsonDocument::Indented));
}
