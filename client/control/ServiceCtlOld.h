#pragma once

#include "RyxServiceClient.h"

class RyxJsonCmdController;

// The control link of the updater: carries the controller's messages, hands every
// incoming message to it, and after a drop reconnects and starts the service unit.
class ServiceCtlOld : public RyxServiceClient
{
    Q_OBJECT
public:
    explicit ServiceCtlOld(RyxJsonCmdController *controller, QObject *parent = nullptr);

    // Starts the unit "TovmirService" unless it is active; true when it was started.
    bool startService();

signals:
    void started();

public slots:
    void procCmdController(const QByteArray &a_cmd) override;

private:
    RyxJsonCmdController *m_controller;
};
