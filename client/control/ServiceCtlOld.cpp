/*
 * Links a JSON command controller to the backend's control socket and keeps a systemd unit running
 * behind it. Controller output goes out through sendCmd, and received bytes go back through
 * procCmdController. A drop triggers both the reconnecting and a unit check, which runs one
 * systemctl process at a time under a single-shot timer. A non-null m_unitCommand marks a check in
 * progress, and each way out of a command passes through endUnitCommand.
 */
#include "ServiceCtlOld.h"

#include "RyxJsonCmdController.h"

#include <QDebug>
#include <QProcess>

namespace {

const QString s_unit = QStringLiteral("TovmirService");

} // namespace

ServiceCtlOld::ServiceCtlOld(RyxJsonCmdController *controller, QObject *parent)
    : RyxServiceClient(parent)
    , m_controller(controller)
{
    m_unitCommandLimit.setSingleShot(true);
    m_unitCommandLimit.setTimerType(Qt::PreciseTimer);
    connect(&m_unitCommandLimit, &QTimer::timeout, this, &ServiceCtlOld::unitCommandTimedOut);
    connect(m_controller, &RyxJsonCmdController::sendRyxCmd, this,
            [this](const QByteArray &ba) { sendCmd(QString::fromUtf8(ba.constData())); });
    connect(
        this, &RyxServiceClient::ctlConnected, this,
        [] { qInfo() << "[ServiceCtl] Connected to ctl socket,request for status"; }, Qt::DirectConnection);
    connect(this, &RyxServiceClient::ctlDisconnected, this, &ServiceCtlOld::onDisconnected, Qt::DirectConnection);
}

ServiceCtlOld::~ServiceCtlOld()
{
    // Must run while the members still exist: the process is a child object, which the QObject
    // base would destroy only after them.
    endUnitCommand();
}

void ServiceCtlOld::procCmdController(const QByteArray &a_cmd)
{
    m_controller->handleCmd(a_cmd);
}

void ServiceCtlOld::onDisconnected()
{
    qInfo() << "[ServiceCtl] Disconnected from backend";
    if (!m_managingService)
        return;
    startReconnectingToService();
    startService();
}

void ServiceCtlOld::stopManagingService()
{
    if (!m_managingService)
        return;
    qInfo() << "[ServiceCtl] No more reconnecting or starting of the service unit";
    m_managingService = false;
    stopReconnectingToService();
    endUnitCommand();
}

void ServiceCtlOld::startService()
{
    // Both steps of a check count as one, because the second command is set up in the same call
    // that ends the first.
    if (!m_managingService || m_unitCommand)
        return;
    qDebug() << "[ServiceCtl] startService()";
    runUnitCommand(QStringLiteral("is-active"));
}

// Runs "systemctl <verb> TovmirService" without a shell; its exit status, or -1
// when it could not run or crashed, arrives in unitCommandFinished.
void ServiceCtlOld::runUnitCommand(const QString &verb)
{
    m_unitVerb = verb;
    m_unitCommand = new QProcess(this);
    QProcess *process = m_unitCommand;
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this, process](int code, QProcess::ExitStatus status) {
                if (process == m_unitCommand)
                    unitCommandFinished(status == QProcess::NormalExit ? code : -1);
            });
    // A crash also emits finished, so only a failed start, which does not, is reported here.
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (process == m_unitCommand && error == QProcess::FailedToStart)
            unitCommandFinished(-1);
    });
    // The limit restarts for each command: with the default 20000 ms a whole check may take about
    // 40 s.
    m_unitCommandLimit.start(m_unitCommandTimeout);
    process->start(QStringLiteral("systemctl"), {verb, s_unit});
}

void ServiceCtlOld::unitCommandFinished(int status)
{
    const QString verb = m_unitVerb;
    // Cleared before any signal goes out, so a receiver of unitCheckFinished may call startService
    // again.
    endUnitCommand();
    if (verb == QLatin1String("is-active")) {
        if (status == 0) {
            emit unitCheckFinished(false);
            return;
        }
        // Any non-zero status leads here, -1 included: without systemctl, both commands give -1
        // and the check ends with unitCheckFinished(false).
        runUnitCommand(QStringLiteral("start"));
        return;
    }
    if (status != 0) {
        qCritical() << "[ServiceCtl] TovmirService not starting";
        emit unitCheckFinished(false);
        return;
    }
    qDebug() << "[ServiceCtl] Start TovmirService";
    emit started();
    emit unitCheckFinished(true);
}

void ServiceCtlOld::unitCommandTimedOut()
{
    qCritical().noquote() << QStringLiteral("[ServiceCtl] \"systemctl %1 %2\" did not finish within %3 s")
                                 .arg(m_unitVerb, s_unit)
                                 .arg(m_unitCommandTimeout / 1000.0);
    endUnitCommand();
    qCritical() << "[ServiceCtl] TovmirService not starting";
    emit unitCheckFinished(false);
}

// Ends a unit command that still runs (the service manager's commands run as
// our user) and forgets it; its late signals are ignored.
void ServiceCtlOld::endUnitCommand()
{
    m_unitCommandLimit.stop();
    QProcess *process = m_unitCommand;
    m_unitCommand = nullptr;
    if (!process)
        return;
    // Comes before the kill, since waitForFinished emits finished from inside the call.
    process->disconnect(this);
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(1000);
    }
    // Deletion is deferred because this can run inside one of the process's own signals.
    process->deleteLater();
}
