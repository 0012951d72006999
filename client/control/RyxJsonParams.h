#pragma once

#include "RyxJsonCmdType.h"

#include <QList>
#include <QMap>
#include <QString>

// JSON names of the payload parameters that several commands share.
class RyxJsonParams
{
public:
    enum Params : int {
        Value = 0,
        StateName = 1,
        Message = 2,
        Address = 3,
        Port = 4,
        User = 5,
        Password = 6,
        Disconnect = 7,
        LastConnection = 8,
        Gateway = 9,
        UpstreamSocket = 10,
        // 11 has no name
        Host = 12,
        Cdb = 13,
        InstanceId = 14,
    };

    // The JSON name; throws std::runtime_error for a value without one.
    // Safe to call while static objects are being initialised.
    static const QString &toString(Params param);

    // The parameters each command may carry.
    static const QMap<RyxJsonCmdType, QList<Params>> &availableParams();

    static bool isParamsAvailable(RyxJsonCmdType cmd, Params param);
};
