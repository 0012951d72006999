#pragma once

#include "RyxServiceClient.h"

#include <QStringList>
#include <QTimer>

class QProcess;
class RyxJsonCmdController;

// The control link of the updater: carries the controller's messages, hands every
// incoming message to it, and after a drop reconnects and starts the service unit.
class ServiceCtlOld : public RyxServiceClient
{
    Q_OBJECT
public:
    static constexpr int kDefaultUnitCommandTimeoutMs = 20000;

    explicit ServiceCtlOld(RyxJsonCmdController *controller, QObject *parent = nullptr);
    ~ServiceCtlOld() override;

    // Starts the unit "TovmirService" unless it is active, without waiting for it:
    // "systemctl is-active" and then "systemctl start" run in the background, each
    // within the unit command time limit. Ends with unitCheckFinished; emits started
    // when the unit was started. Nothing happens while a check runs or once the link
    // has stopped managing the service.
    void startService();
    bool isCheckingUnit() const { return m_unitCommand != nullptr; }
    void setUnitCommandTimeout(int ms) { m_unitCommandTimeout = ms; }

    // From now on the link neither reconnects nor starts the service unit, and a
    // unit command still running is ended: the caller (an installation) owns the
    // service. An open connection stays open.
    void stopManagingService();

signals:
    void started();
    // started: the unit was not active and "systemctl start" succeeded.
    void unitCheckFinished(bool started);

public slots:
    void procCmdController(const QByteArray &a_cmd) override;

private:
    void onDisconnected();
    void runUnitCommand(const QString &verb);
    void unitCommandFinished(int status);
    void unitCommandTimedOut();
    void endUnitCommand();

    RyxJsonCmdController *m_controller;
    bool m_managingService = true;
    int m_unitCommandTimeout = kDefaultUnitCommandTimeoutMs;
    QProcess *m_unitCommand = nullptr;
    QString m_unitVerb;
    QTimer m_unitCommandLimit;
};
