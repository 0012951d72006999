#include "ServiceCtlOld.h"

#include "RyxJsonCmdController.h"

#include <QDebug>
#include <QProcess>
#include <QStringList>

ServiceCtlOld::ServiceCtlOld(RyxJsonCmdController *controller, QObject *parent)
    : RyxServiceClient(parent)
    , m_controller(controller)
{
    connect(m_controller, &RyxJsonCmdController::sendRyxCmd, this,
            [this](const QByteArray &ba) { sendCmd(QString::fromUtf8(ba.constData())); });
    connect(
        this, &RyxServiceClient::ctlConnected, this,
        [] { qInfo() << "[ServiceCtl] Connected to ctl socket,request for status"; }, Qt::DirectConnection);
    connect(
        this, &RyxServiceClient::ctlDisconnected, this,
        [this] {
            qInfo() << "[ServiceCtl] Disconnected from backend";
            startReconnectingToService();
            startService();
        },
        Qt::DirectConnection);
}

void ServiceCtlOld::procCmdController(const QByteArray &a_cmd)
{
    m_controller->handleCmd(a_cmd);
}

// Runs a fixed command line through the system shell and waits for it; its exit status,
// or -1 when it could not run or crashed.
static int s_runShell(const QString &command)
{
    QProcess process;
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

bool ServiceCtlOld::startService()
{
    qDebug() << "[ServiceCtl] startService()";
    if (s_runShell(QStringLiteral("systemctl is-active TovmirService")) == 0)
        return false;
    if (s_runShell(QStringLiteral("systemctl start TovmirService")) != 0) {
        qCritical() << "[ServiceCtl] TovmirService not starting";
        return false;
    }
    qDebug() << "[ServiceCtl] Start TovmirService";
    emit started();
    return true;
}
