#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// True when the path exists and is a regular file.
bool CheckFile(const QString &path);

// A bug report packed as a zip archive in memory: "data.json" describing the report, the
// service's and the client's log of the day, and the attachment when there is one. Each
// entry has a name of its own: a member whose base name an earlier one took ("data.json"
// first, then the logs, then the attachment) is stored as "1_" and its name ("2_", ... when
// that is taken too). A file that cannot be read is left out with a warning.
class RyxBugReport
{
public:
    // The largest package that is made by default; a larger report is refused.
    static constexpr qint64 kDefaultMaxPackageSize = qint64(256) << 20;

    static QString getSystemInfo();
    // Builds the package; false (and an empty package) when no archive could be made or it
    // is larger than maxPackageSize().
    bool createZipDataBugReport(const QString &message, const QString &contactAddress, const QString &attachFile,
                                const QString &pKeyHash);
    const QByteArray &package() const { return m_package; }

    // At most what a Qt byte array holds.
    void setMaxPackageSize(qint64 bytes);
    qint64 maxPackageSize() const { return m_maxPackageSize; }

private:
    bool readPackage(const QString &zipPath);

    QByteArray m_package;
    qint64 m_maxPackageSize = kDefaultMaxPackageSize;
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
