#pragma once

// Command objects for tests that record what the bases hand them.
#include "RyxCmdClientAbstract.h"
#include "RyxCmdServiceAbstract.h"

#include <QJsonObject>
#include <QList>
#include <QString>

// A client command that records its results and errors, and whether the kept
// payload pointed at the error payload while handleError ran.
class RecordingClientCmd : public RyxCmdClientAbstract
{
public:
    explicit RecordingClientCmd(RyxJsonCmdType type)
        : RyxCmdClientAbstract(type)
    {
    }
    void handle(const QJsonObject *payload) override
    {
        lastPayload = payload;
        RyxCmdClientAbstract::handle(payload);
    }
    void handleResult(const QJsonObject &result) override { results.append(result); }
    void handleError(int code, const QString &message) override
    {
        errors.append({code, message});
        keptDuringError = keptPayload();
    }

    struct Error {
        int code;
        QString message;
    };
    QList<QJsonObject> results;
    QList<Error> errors;
    const QJsonObject *lastPayload = nullptr;
    const QJsonObject *keptDuringError = nullptr;
};

// A service-side command that records the payloads it handles.
class RecordingServiceCmd : public RyxCmdServiceAbstract
{
public:
    explicit RecordingServiceCmd(RyxJsonCmdType type)
        : RyxCmdServiceAbstract(type)
    {
    }
    void handle(const QJsonObject *payload) override { payloads.append(*payload); }
    QList<QJsonObject> payloads;
};
