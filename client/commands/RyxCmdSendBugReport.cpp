/*
 * Sends a bug report and signals the report number found in the answer, or an empty string when
 * the answer does not say it was saved. A cancel does not recall the report; it sets a flag shared
 * by every instance, which makes handleResult drop one answer.
 */
#include "RyxCmdSendBugReport.h"

#include <QDebug>
#include <QRegularExpression>

BugReportIgnoreCtl *RyxCmdSendBugReport::s_ignoreCtl = nullptr;

// The timeout withdraws the ignore request, so a cancel that gets no answer cannot swallow a much
// later one.
BugReportIgnoreCtl::BugReportIgnoreCtl()
{
    setSingleShot(true);
    setInterval(2000);
    connect(this, &QTimer::timeout, this, [this] { ignore = false; });
}

RyxCmdSendBugReport::RyxCmdSendBugReport(QObject *parent)
    : RyxCmdClientAbstract(RyxJsonCmdType::SendBugReport, parent)
{
    // Kept for the life of the process, shared by every instance.
    if (!s_ignoreCtl)
        s_ignoreCtl = new BugReportIgnoreCtl;
}

void RyxCmdSendBugReport::sendBugReport(const QString &message, const QString &attachment,
                                        const QString &contactAddress)
{
    const QJsonObject payload{{QStringLiteral("attach_file"), attachment},
                              {QStringLiteral("contact_address"), contactAddress},
                              {QStringLiteral("message"), message}};
    sendCmd(&payload);
}

void RyxCmdSendBugReport::cancelBugReport()
{
    s_ignoreCtl->ignore = true;
    // A repeated cancel restarts the two seconds.
    s_ignoreCtl->start();
}

void RyxCmdSendBugReport::handleResult(const QJsonObject &result)
{
    if (s_ignoreCtl->ignore) {
        // The flag covers one answer only; the next one is handled as usual.
        s_ignoreCtl->ignore = false;
        s_ignoreCtl->stop();
        return;
    }
    QString answer = result.value(QLatin1String("bugreport_answer")).toString();
    qDebug() << "Bug report answer: " << answer;
    if (!answer.contains(QLatin1String("saved successfully"), Qt::CaseInsensitive)) {
        emit sigBugReportSent(QString());
        return;
    }
    // Only digits are kept, leading zeros included: "Report 00042 saved successfully" gives
    // "00042".
    static const QRegularExpression nonDigit(QStringLiteral("\\D"));
    emit sigBugReportSent(answer.remove(nonDigit));
}

void RyxCmdSendBugReport::handleError(int code, const QString &message)
{
    Q_UNUSED(code)
    Q_UNUSED(message)
    warnKeptPayload();
}
