/*
 * Asks the service how earlier bug reports stand, naming them by number, and passes the answer
 * text on by signal.
 */
#include "RyxCmdBugReportsStatus.h"

#include <QDebug>
#include <QStringList>

RyxCmdBugReportsStatus::RyxCmdBugReportsStatus(QObject *parent)
    : RyxCmdClientAbstract(RyxJsonCmdType::BugReportsStatusRequest, parent)
{
}

void RyxCmdBugReportsStatus::bugReportsStatusRequest(QList<RyxBugReportHistoryItem> list)
{
    // Nothing is sent for an empty list, so no answer signal follows from this call.
    if (list.isEmpty()) {
        qDebug() << "Empty bug-reports list";
        return;
    }
    QStringList numbers;
    // Numbers are padded to five digits or more: 42 and 7 go out as "00042,00007", and 123456
    // keeps all six.
    for (const RyxBugReportHistoryItem &item : list)
        numbers << QString::asprintf("%05d", item.number);
    const QJsonObject payload{{QStringLiteral("bug_reports_numbers_list"), numbers.join(QLatin1Char(','))}};
    sendCmd(&payload);
}

void RyxCmdBugReportsStatus::handleResult(const QJsonObject &result)
{
    const QString answer = result.value(QLatin1String("bug_reports_numbers_list_answer")).toString();
    qDebug() << "Bug-reports status answer: " << answer;
    emit sigBugReportStatusAnswer(answer);
}

void RyxCmdBugReportsStatus::handleError(int code, const QString &message)
{
    Q_UNUSED(code)
    Q_UNUSED(message)
    warnKeptPayload();
}
