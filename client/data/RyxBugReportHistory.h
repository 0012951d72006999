#pragma once

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>

struct RyxBugReportHistoryItem {
    int number = 0;
    QString status;
};

// The bug reports the user has sent, by report number, with their status at the service.
// Every change through the slots or remove() is saved at once through the owner's callback.
class RyxBugReportHistory : public QObject
{
    Q_OBJECT
public:
    using SaveCallback = std::function<void()>;

    explicit RyxBugReportHistory(QObject *parent = nullptr);

    int size() const { return m_reports.size(); }
    // A process-wide list refilled on every call; valid until the next call.
    const QList<RyxBugReportHistoryItem> &list() const;
    // The entry, or a process-wide empty entry (reset on every miss).
    RyxBugReportHistoryItem &value(int number);
    const RyxBugReportHistoryItem &value(int number) const;
    const QMap<int, RyxBugReportHistoryItem> &reports() const { return m_reports; }

    void addBugReports(int number, const RyxBugReportHistoryItem &item);
    void setBugReports(const QMap<int, RyxBugReportHistoryItem> &reports);
    void remove(int number, int index);
    void saveBugReport();
    void setSaveCallback(SaveCallback callback) { m_saveCallback = std::move(callback); }

    static QJsonObject itemToJson(const RyxBugReportHistoryItem &item);
    static RyxBugReportHistoryItem jsonToItem(const QJsonObject &object);

public slots:
    void slotUpdateReportsStatus(QString a_json);
    void slotNewReport(QString a_reportNumber);

signals:
    void sigBugReportListLoaded();
    void sigUpdateReportsStatusError();
    void sigUpdateReportsStatusSuccess();
    void sigNewReport(int a_index);
    void sigRemoved(int a_index);

private:
    QMap<int, RyxBugReportHistoryItem> m_reports;
    SaveCallback m_saveCallback;
};
