/*
 * Keeps the sent bug reports in a map sorted by report number and updates it from two sources: the
 * number of a newly sent report and the service's JSON status answer. Both paths change the map,
 * call saveBugReport() and only then emit their signal, so a listener runs after the save
 * callback. setBugReports() replaces the whole map and signals without saving.
 */
#include "RyxBugReportHistory.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

RyxBugReportHistoryItem &emptyItem()
{
    static RyxBugReportHistoryItem item;
    // The non-const value() hands this object out as a writable reference, so anything an earlier
    // caller wrote into it is dropped here.
    item = RyxBugReportHistoryItem();
    return item;
}

} // namespace

RyxBugReportHistory::RyxBugReportHistory(QObject *parent)
    : QObject(parent)
{
}

const QList<RyxBugReportHistoryItem> &RyxBugReportHistory::list() const
{
    static QList<RyxBugReportHistoryItem> items;
    items = m_reports.values();
    return items;
}

RyxBugReportHistoryItem &RyxBugReportHistory::value(int number)
{
    auto it = m_reports.find(number);
    return it == m_reports.end() ? emptyItem() : it.value();
}

const RyxBugReportHistoryItem &RyxBugReportHistory::value(int number) const
{
    auto it = m_reports.constFind(number);
    return it == m_reports.constEnd() ? emptyItem() : it.value();
}

void RyxBugReportHistory::addBugReports(int number, const RyxBugReportHistoryItem &item)
{
    m_reports.insert(number, item);
}

void RyxBugReportHistory::setBugReports(const QMap<int, RyxBugReportHistoryItem> &reports)
{
    m_reports = reports;
    emit sigBugReportListLoaded();
}

// The entry is found by number alone; index is only passed on in sigRemoved, so the caller must
// supply the one that belongs to the number.
void RyxBugReportHistory::remove(int number, int index)
{
    m_reports.remove(number);
    emit sigRemoved(index);
    saveBugReport();
}

void RyxBugReportHistory::saveBugReport()
{
    if (!m_saveCallback) {
        qWarning() << "[RyxBugReportHistory][saveBugReport] No save callback is assigned.";
        return;
    }
    m_saveCallback();
}

QJsonObject RyxBugReportHistory::itemToJson(const RyxBugReportHistoryItem &item)
{
    return QJsonObject{{QStringLiteral("number"), item.number}, {QStringLiteral("status"), item.status}};
}

RyxBugReportHistoryItem RyxBugReportHistory::jsonToItem(const QJsonObject &object)
{
    RyxBugReportHistoryItem item;
    item.number = object.value(QStringLiteral("number")).toInt();
    item.status = object.value(QStringLiteral("status")).toString();
    return item;
}

void RyxBugReportHistory::slotNewReport(QString a_reportNumber)
{
    const int number = a_reportNumber.toInt();
    // toInt() gives 0 for text that is not a number, so 0 means no usable number. A number already
    // listed keeps its status instead of falling back to "unknown".
    if (number == 0 || m_reports.contains(number))
        return;
    m_reports.insert(number, RyxBugReportHistoryItem{number, QStringLiteral("unknown")});
    saveBugReport();
    emit sigNewReport(m_reports.size() - 1);
}

void RyxBugReportHistory::slotUpdateReportsStatus(QString a_json)
{
    if (a_json.isEmpty()) {
        qDebug() << "Empty bugreport status answer";
        return;
    }
    // Only an array is a status answer; anything else is the service failing to give one.
    const QJsonDocument document = QJsonDocument::fromJson(a_json.toUtf8());
    // Text that does not parse gives a null document, which is not an array either and ends here
    // too.
    if (!document.isArray()) {
        emit sigUpdateReportsStatusError();
        return;
    }
    const QJsonArray answer = document.array();
    // A refusal looks like [{"error": ...}]. An empty array is not one: it leaves the map as it is
    // and is reported as success.
    if (!answer.isEmpty() && answer.first().isObject() && answer.first().toObject().contains(QStringLiteral("error"))) {
        emit sigUpdateReportsStatusError();
        return;
    }
    for (const QJsonValue &element : answer) {
        const QJsonObject object = element.toObject();
        // The number is expected as a JSON string: "42" gives 42, while a missing member gives an
        // empty string, then 0, and the element is skipped.
        const int number = object.value(QStringLiteral("bugreport")).toString().toInt();
        if (number == 0)
            continue;
        QString status = object.value(QStringLiteral("current_status")).toString();
        status.replace(QLatin1Char('_'), QLatin1Char(' '));
        // Replaces a known entry or adds a new one; reports the answer does not mention keep their
        // old status.
        m_reports.insert(number, RyxBugReportHistoryItem{number, status});
    }
    saveBugReport();
    emit sigUpdateReportsStatusSuccess();
}
