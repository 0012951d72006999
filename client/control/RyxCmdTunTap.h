#pragma once

#include "RyxCmdClientAbstract.h"

// The command "tap driver": checks or installs the virtual network driver.
class RyxCmdTunTap : public RyxCmdClientAbstract
{
    Q_OBJECT
public:
    enum Action : int { Check = 0, Install = 1 };
    Q_ENUM(Action)

    explicit RyxCmdTunTap(QObject *parent = nullptr);

    using RyxCmdClientAbstract::sendCmd;
    // {"action": "check"} for Check, {"action": "install"} for any other value.
    void sendCmd(Action action);

    void handleResult(const QJsonObject &result) override;
    void handleError(int code, const QString &message) override;

signals:
    void sigTapOk();
    void sigTapError();
};
