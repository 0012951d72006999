/*
 * Carries out one update run: it checks the package, has the VPN disconnected if the service
 * answers, ends the client, installs the package and starts the client again. The state machine
 * keeps the order; an entry action typically starts a command on the thread pool or a request to
 * the service, and the outcome emits the next transition. m_packagePath, m_processList and
 * m_installError carry results from one state to a later one. A package refused at the start, or a
 * ps or kill command that fails to run, closes the program, while an installation failure is only
 * remembered so that the client still comes back.
 */
#include "AppManager.h"

#include "CmdTask.h"
#include "ConnectionManager.h"
#include "ProcessList.h"
#include "RyxCmdConnect.h"
#include "RyxCmdStates.h"
#include "RyxLogger.h"
#include "RyxPackageCheck.h"
#include "ServiceCtlOld.h"
#include "UpdateOptions.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QThreadPool>

const QString AppManager::serviceName = QStringLiteral("TovmirService");
const QString AppManager::appName = QStringLiteral("Tovmir");
const QString AppManager::trayName = QStringLiteral("TovmirTray");

namespace {

constexpr int kStartTimeoutMs = 10000;

} // namespace

// The connection manager must be declared before m_serviceCtl, which is built from its controller.
// On destruction m_serviceCtl goes first, as a member, and the manager later, as a child object.
AppManager::AppManager()
    : m_connectionManager(new ConnectionManager(this))
    , m_serviceCtl(std::make_unique<ServiceCtlOld>(m_connectionManager->controller()))
    , m_stateMachine(std::make_unique<UpdateStateMachine>())
{
    createRyxLogger();
    const UpdateOptions options = parseUpdateOptions(QCoreApplication::arguments());
    m_packagePath = options.packagePath;
    m_appPath = options.appPath;
    m_serviceWait.setSingleShot(true);
    // A bound means at least its time: coarse timers may fire up to 5 % early.
    m_serviceWait.setTimerType(Qt::PreciseTimer);
    m_serviceCtl->setUnitCommandTimeout(UpdateTimeouts::command());
    m_serviceCtl->setPort(updateServicePort());
    connectSignals();
    logSettings();
    setEntryActions();
    // Started last: signals, timeouts and entry actions must be in place before the first state is
    // entered.
    m_stateMachine->machine().start();
}

// Defined here because the header only forward-declares ServiceCtlOld, and unique_ptr needs the
// complete type to delete it.
AppManager::~AppManager() = default;

void AppManager::createRyxLogger()
{
    new RyxLogger(QCoreApplication::instance(), QStringLiteral("Update"), 10, TypeLogCleaning::AgeOnly);
}

void AppManager::connectSignals()
{
    UpdateStateMachine *machine = m_stateMachine.get();
    connect(m_serviceCtl.get(), &ServiceCtlOld::ctlConnected, machine,
            &UpdateStateMachine::transitionToconnectToservice);
    RyxCmdStates *states = m_connectionManager->stateCommand();
    connect(states, &RyxCmdStates::sigAllIndicatorStatesIsTrue, machine, &UpdateStateMachine::transitionToVpnConnected);
    connect(states, &RyxCmdStates::sigAllIndicatorStatesIsFalse, machine,
            &UpdateStateMachine::transitionToVpnDisconnected);
    connect(this, &AppManager::tarnsactionToAppClose, this, &AppManager::appClose);
    connect(&m_serviceWait, &QTimer::timeout, this, &AppManager::serviceWaitExpired);
}

void AppManager::logSettings()
{
    qInfo() << "package:" << m_packagePath;
    qInfo() << "temp folder:" << QDir::tempPath();
    qInfo() << "service name:" << serviceName;
    qInfo() << "application path:" << m_appPath;
}

void AppManager::setEntryActions()
{
    using S = UpdateStateMachine;
    UpdateStateMachine *machine = m_stateMachine.get();
    const auto onEntry = [this, machine](S::State state, void (AppManager::*action)()) {
        connect(machine->state(state), &QState::entered, this, action);
    };
    onEntry(S::CheckPackage, &AppManager::checkPackage);
    onEntry(S::ServiceStatus, &AppManager::requestServiceStatus);
    onEntry(S::RequestVpnState, &AppManager::requestVpnState);
    onEntry(S::DisconnectVpn, &AppManager::disconnectVpn);
    onEntry(S::CloseUi, &AppManager::closeUi);
    onEntry(S::KillProcess, &AppManager::killProcess);
    // StopService and StartService have no work of their own here: entering either one leads
    // straight on to the next state.
    connect(machine->state(S::StopService), &QState::entered, machine, &S::transitionToSetupPacket);
    onEntry(S::SetupPacket, &AppManager::setupPacket);
    connect(machine->state(S::StartService), &QState::entered, machine, &S::transitionToStartUi);
    onEntry(S::StartUi, &AppManager::startUi);
}

void AppManager::appClose(QString error)
{
    if (!error.isEmpty())
        qInfo() << "Application closed with error:" << error;
    else
        qInfo() << "Application closed";
    // The exit code is 0 with an error too; the difference shows only in the log.
    QCoreApplication::exit(0);
}

void AppManager::start(CmdTask *task)
{
    // The task may run at once on another thread, so its signals must be connected before this
    // call.
    QThreadPool::globalInstance()->start(task);
}

void AppManager::checkPackage()
{
    QString canonicalPath;
    const QString refused = RyxPackageCheck::checkPackageFile(m_packagePath, &canonicalPath);
    if (!refused.isEmpty()) {
        // Nothing has been touched yet at this point, so closing leaves the client and the VPN as
        // they were.
        closeWith(refused);
        return;
    }
    // From here on the resolved path is used, so no link is followed again.
    m_packagePath = canonicalPath;
    qInfo() << "Start update, package" << m_packagePath;
    emit m_stateMachine->transitionToServiceStatus();
}

void AppManager::requestServiceStatus()
{
    qInfo() << "Request service status";
    CmdTask *task = new CmdTask(QStringLiteral("service"), {serviceName, QStringLiteral("status")},
                                UpdateTimeouts::command());
    // threadResult comes after success and failure alike, so one handler covers both.
    connect(task, &CmdTask::threadResult, this, [this](const QString &result, const QString &error) {
        // Without a running service there is no VPN state to ask for, so the run skips the service
        // states and goes on to close the client.
        if (!error.isEmpty() || !statusSaysRunning(result)) {
            emit m_stateMachine->transitionToCloseUi();
            return;
        }
        m_serviceCtl->connectToService();
        // The wait starts only now, so the time the status command took does not count. It ends
        // with ctlConnected or in serviceWaitExpired().
        startServiceWait();
    });
    start(task);
}

void AppManager::requestVpnState()
{
    qInfo() << "Request vpn state";
    // Starting a running timer restarts it, so this state gets the full time whatever the previous
    // one used up.
    startServiceWait();
    m_connectionManager->stateCommand()->sendCmd();
}

void AppManager::disconnectVpn()
{
    qInfo() << "Send disconnect vpn";
    startServiceWait();
    // The end of the connection is not read from this command: it shows when the state command
    // reports all indicators false, which connectSignals() ties to the next transition.
    m_connectionManager->connectCommand()->sendCmdDisconnect();
}

void AppManager::startServiceWait()
{
    m_serviceWait.start(UpdateTimeouts::serviceWait());
}

// The timer keeps running when the machine changes state, so the current state decides what was
// being waited for; in any other state a late timeout is ignored.
void AppManager::serviceWaitExpired()
{
    using S = UpdateStateMachine;
    // The interval is in milliseconds: 1500 is logged as 1.5.
    const QString bound = QString::number(m_serviceWait.interval() / 1000.0);
    if (m_stateMachine->isIn(S::ServiceStatus))
        qWarning().noquote() << "No connection to the VPN service within" << bound << "s, going on without it";
    else if (m_stateMachine->isIn(S::RequestVpnState))
        qWarning().noquote() << "No VPN state from the service within" << bound << "s, going on without it";
    else if (m_stateMachine->isIn(S::DisconnectVpn))
        qWarning().noquote() << "The VPN did not report its disconnection within" << bound
                             << "s, going on without it";
    else
        return;
    // A silent service does not hold up the update: all three waits lead on to closing the client.
    emit m_stateMachine->transitionToCloseUi();
}

void AppManager::closeUi()
{
    // The wait may still be running when a service state ended in time.
    m_serviceWait.stop();
    // The VPN is down or not reachable: from here the installation owns the
    // service, and the restarted client's own link starts the unit if need be.
    m_serviceCtl->stopManagingService();
    qInfo() << "Close UI";
    CmdTask *task = new CmdTask(QStringLiteral("ps"), {QStringLiteral("-e")}, UpdateTimeouts::command());
    // Only the lines that name the client or the tray program are kept, all of
    // them: on a busy machine the whole listing would be large, and the first
    // lines to go would be those of the client, listed early by its low id.
    const QList<QByteArray> names{appName.toUtf8(), trayName.toUtf8()};
    // The filter is called on a pool thread while ps is being read, so it holds its own copy of
    // the names.
    task->setLineFilter([names](const QByteArray &line) { return psLineNamesAny(line, names); },
                        QStringLiteral("contain %1 or %2").arg(appName, trayName));
    connect(task, &CmdTask::threadFinished, this, [this](const QString &result) {
        // Kept for killProcess(), which runs as the entry action of the next state.
        m_processList = result;
        emit m_stateMachine->transitionToKillProcess();
    });
    connect(task, &CmdTask::threadError, this, &AppManager::closeWith);
    start(task);
}

void AppManager::killProcess()
{
    qInfo() << "Close UI, kill process";
    const QList<QStringList> list = psParse(m_processList, {appName, trayName});
    qInfo() << list;
    CmdTask *task = new CmdTask(QStringLiteral("kill"), killArguments(list), UpdateTimeouts::command());
    // CmdTask emits threadFinished whatever the exit code, so kill complaining about a process
    // that has already ended does not stop the update. threadError comes only when the command
    // could not be started or was ended at its time limit.
    connect(task, &CmdTask::threadFinished, m_stateMachine.get(), &UpdateStateMachine::transitionToStopService);
    connect(task, &CmdTask::threadError, this, &AppManager::closeWith);
    start(task);
}

void AppManager::setupPacket()
{
    qInfo() << "Update package from" << m_packagePath;
    // The package is looked at again just before the administrator rights are
    // asked for; a package refused now is not installed, but the client, ended
    // by now, is started again.
    QString canonicalPath;
    const QString refused = RyxPackageCheck::checkPackageFile(m_packagePath, &canonicalPath);
    // The stored path was already resolved, so it must resolve to itself; another result means
    // that the path has changed since the first check.
    if (!refused.isEmpty() || canonicalPath != m_packagePath) {
        m_installError = !refused.isEmpty() ? refused
                                            : QStringLiteral("update package refused: %1 now resolves to %2")
                                                  .arg(m_packagePath, canonicalPath);
        qWarning().noquote() << "Package not installed:" << m_installError;
        emit m_stateMachine->transitionToStartServise();
        return;
    }
    // If this command passes its limit while running with rights that keep CmdTask from ending it,
    // the task waits until it finishes and reports its exit code as usual, so a running
    // installation is not cut off.
    CmdTask *task = new CmdTask(QStringLiteral("pkexec"), {QStringLiteral("apt"), QStringLiteral("install"), m_packagePath},
                                UpdateTimeouts::installation());
    task->setDescription(QStringLiteral("installer"));
    task->setProgressInterval(UpdateTimeouts::installationProgress());
    // The task emits threadExitCode before threadFinished, so installFinished() has stored any
    // error by the time the machine moves on.
    connect(task, &CmdTask::threadExitCode, this, &AppManager::installFinished);
    connect(task, &CmdTask::threadFinished, m_stateMachine.get(), &UpdateStateMachine::transitionToStartServise);
    connect(task, &CmdTask::threadError, this, &AppManager::installNotFinished);
    start(task);
}

// The error is the name of a QProcess::ProcessError value, such as "Timedout" or "FailedToStart".
// threadFinished does not come in this case, so the transition is emitted here.
void AppManager::installNotFinished(const QString &error)
{
    // The client was ended before the installation: it is started again, as
    // after any other failed installation.
    if (error == QLatin1String("Timedout"))
        m_installError = QStringLiteral("package installation did not finish within its limit of %1 s; "
                                        "the package database may be locked by another installation")
                             .arg(UpdateTimeouts::installation() / 1000.0);
    else
        m_installError = QStringLiteral("package installation failed: the installer did not run (%1)").arg(error);
    qWarning().noquote() << "Package not installed:" << m_installError;
    emit m_stateMachine->transitionToStartServise();
}

// Only records the outcome; threadFinished, which follows, moves the machine on.
void AppManager::installFinished(int exitCode, bool crashed)
{
    // After a crash the exit code means nothing, so it is not looked at.
    if (crashed) {
        qWarning() << "Package installation crashed";
        m_installError = QStringLiteral("package installation failed: the installer crashed");
        return;
    }
    // The cases differ only in what is logged. Every code but 0 ends in the same kind of message,
    // for example "package installation failed with exit code 100", which startUi() reports at the
    // end.
    switch (exitCode) {
    case 0:
        qInfo() << "Package installation exit code:" << exitCode;
        return;
    case 126:
        qWarning() << "Package installation exit code:" << exitCode << "(the administrator prompt was dismissed)";
        break;
    case 127:
        qWarning() << "Package installation exit code:" << exitCode << "(not authorised or not run)";
        break;
    default:
        qWarning() << "Package installation exit code:" << exitCode;
        break;
    }
    m_installError = QStringLiteral("package installation failed with exit code %1").arg(exitCode);
}

void AppManager::startUi()
{
    qInfo() << "Start ui" << m_appPath;
    // bash reads the path as a command line, so it may carry arguments. The last argument makes
    // the start detached: the client outlives this program, and the result tells only whether bash
    // was started.
    CmdTask *task = new CmdTask(QStringLiteral("bash"), {QStringLiteral("-c"), m_appPath}, kStartTimeoutMs, true);
    connect(task, &CmdTask::threadResult, this, [this](const QString &, const QString &error) {
        QStringList errors;
        if (!m_installError.isEmpty())
            errors << m_installError;
        if (!error.isEmpty())
            errors << error;
        // Joins what went wrong in the installation and in the start, for example "package
        // installation failed with exit code 100; application not started". With neither, the text
        // is empty and appClose() logs a normal end.
        closeWith(errors.join(QStringLiteral("; ")));
    });
    start(task);
}
