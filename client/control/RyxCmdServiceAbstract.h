#pragma once

#include "RyxCmdAbstract.h"

// A command in which the client plays the answering side: its payloads travel under "result".
class RyxCmdServiceAbstract : public RyxCmdAbstract
{
    Q_OBJECT
public:
    explicit RyxCmdServiceAbstract(RyxJsonCmdType type, QObject *parent = nullptr);

    // Sends {"error": {"code": code, "message": message}} as the result.
    virtual void sendSimpleError(int code, const QString &message);
};
