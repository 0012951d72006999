#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// True when the path exists and is a regular file.
bool CheckFile(const QString &path);

// A bug report packed as a zip archive in memory: "data.json" describing the report, the
// service's and the client's log of the day, and the attachment when there is one.
class RyxBugReport
{
public:
    static QString getSystemInfo();
    bool createZipDataBugReport(const QString &message, const QString &contactAddress, const QString &attachFile,
                                const QString &pKeyHash);
    const QByteArray &package() const { return m_package; }

private:
    QByteArray m_package;
};

// The contents of the bug-report form, kept in the settings store.
class RyxBugReportData : public QObject
{
    Q_OBJECT
public:
    static RyxBugReportData *instance();
    ~RyxBugReportData() override;

    QString email() const { return m_email; }
    QString message() const { return m_message; }
    QString lastSentNumber() const { return m_lastSentNumber; }
    QString defaultEmail() const;
    void loadDatas();

public slots:
    void setMessage(QString message);
    void setEmail(QString email);
    void setLastSentNumber(QString lastSent = QString());
    void saveDatas() const;

signals:
    void messageChanged(QString a_message);
    void emailChanged(QString a_email);
    void lastSentNumberChanged(QString a_lastSent);

private:
    RyxBugReportData();

    QString m_email;
    QString m_message;
    QString m_lastSentNumber;
    bool m_loading = false;
};
