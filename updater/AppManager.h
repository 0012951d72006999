#pragma once

#include "UpdateStateMachine.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

class CmdTask;
class ConnectionManager;
class ServiceCtlOld;

// Builds the updater's components, reads the command line, attaches one entry
// action to each state of the update run, starts the run and closes the program
// when a step asks for it.
class AppManager : public QObject
{
    Q_OBJECT
public:
    static const QString serviceName;
    static const QString appName;
    static const QString trayName;

    AppManager();
    ~AppManager() override;

signals:
    void tarnsactionToAppClose(QString error);

public slots:
    void appClose(QString error);

private:
    void createRyxLogger();
    void connectSignals();
    void logSettings();
    void setEntryActions();

    void checkPackage();
    void requestServiceStatus();
    void requestVpnState();
    void disconnectVpn();
    void closeUi();
    void killProcess();
    void setupPacket();
    void startUi();

    void closeWith(const QString &error) { emit tarnsactionToAppClose(error); }
    // Runs the task on the global thread pool; its signals arrive on this thread.
    static void start(CmdTask *task);
    void startServiceWait();
    void serviceWaitExpired();
    void installFinished(int exitCode, bool crashed);
    void installNotFinished(const QString &error);

    ConnectionManager *m_connectionManager;
    std::unique_ptr<ServiceCtlOld> m_serviceCtl;
    std::unique_ptr<UpdateStateMachine> m_stateMachine;
    QString m_packagePath;
    QString m_appPath;
    QString m_processList;
    // Bounds the waits for the control link and for state messages of the service.
    QTimer m_serviceWait;
    // Set when the package manager reported a failed installation.
    QString m_installError;
};
