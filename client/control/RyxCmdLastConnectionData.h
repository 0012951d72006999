#pragma once

#include "RyxCmdClientAbstract.h"

#include <QDateTime>

// The command "get last connection data": when the last connection started.
class RyxCmdLastConnectionData : public RyxCmdClientAbstract
{
    Q_OBJECT
public:
    static const QString startTime;

    explicit RyxCmdLastConnectionData(QObject *parent = nullptr);

    void handleResult(const QJsonObject &result) override;
    void handleError(int code, const QString &message) override;

signals:
    // An invalid date-time when the text is not in the form "hh:mm:ss dd.MM.yyyy".
    void sigLastConnectionData(QDateTime startTime);
};
