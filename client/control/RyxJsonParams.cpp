/*
 * Supplies the shared JSON names and the parameters listed for each command. Both tables are built
 * on first use and not changed afterwards, so references into them stay valid. isParamsAvailable()
 * is a lookup in the second table that answers false, with a warning, when a command has no row or
 * an empty one.
 */
#include "RyxJsonParams.h"

#include "RyxCmdAbstract.h"

#include <QDebug>

#include <stdexcept>

const QString &RyxJsonParams::toString(Params param)
{
    // A function-local static, because static strings in other files are filled by calling this
    // and the order of initialisation between files is not fixed.
    static const QMap<Params, QString> names = {
        {Value, QStringLiteral("value")},
        {StateName, QStringLiteral("state_name")},
        {Message, QStringLiteral("message")},
        {Address, QStringLiteral("address")},
        {Port, QStringLiteral("port")},
        {User, QStringLiteral("user")},
        {Password, QStringLiteral("password")},
        {Disconnect, QStringLiteral("disconnect")},
        {LastConnection, QStringLiteral("last_connection")},
        {Gateway, QStringLiteral("gateway")},
        {UpstreamSocket, QStringLiteral("upstream_socket")},
        {Host, QStringLiteral("host")},
        {Cdb, QStringLiteral("cdb")},
        {InstanceId, QStringLiteral("instance_id")},
    };
    // The result is a reference, so it must point into the map; value() would give a temporary
    // copy.
    const auto it = names.constFind(param);
    if (it == names.constEnd())
        throw std::runtime_error("Unknown RyxJsonParams. Add his to paramsName!");
    return it.value();
}

const QMap<RyxJsonCmdType, QList<RyxJsonParams::Params>> &RyxJsonParams::availableParams()
{
    static const QList<Params> connectParams = {Address, Port, User, Password, Disconnect};
    // A missing row and an empty one differ: Stats has no row, GetStates has an empty list. Both
    // give false, but with different warnings.
    static const QMap<RyxJsonCmdType, QList<Params>> table = {
        {RyxJsonCmdType::Authorize, connectParams},
        {RyxJsonCmdType::Connection, connectParams},
        {RyxJsonCmdType::GetStates, {}},
        {RyxJsonCmdType::GetUserData, {}},
        {RyxJsonCmdType::GetLastConnectionData, {}},
        {RyxJsonCmdType::SendServerData, {}},
        {RyxJsonCmdType::LastConnection, {LastConnection}},
        {RyxJsonCmdType::CreateAndroidTunnel, {Address, Gateway, UpstreamSocket}},
        {RyxJsonCmdType::TapDriver, {Value}},
        {RyxJsonCmdType::PingServer, {Host, Port}},
        {RyxJsonCmdType::CdbList, {Cdb, Value}},
    };
    return table;
}

bool RyxJsonParams::isParamsAvailable(RyxJsonCmdType cmd, Params param)
{
    const auto it = availableParams().constFind(cmd);
    if (it == availableParams().constEnd()) {
        qWarning() << "Unknown RyxJsonParams. Maybe add his to paramsName?";
        return false;
    }
    if (it->isEmpty()) {
        qWarning() << "Something wrong params list for command:" << RyxCmdAbstract::commandToString(cmd) << "is empty!";
        return false;
    }
    // For PingServer, Port gives true and User gives false without a log line.
    return it->contains(param);
}
