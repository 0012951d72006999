#pragma once

#include <QDateTime>
#include <QObject>
#include <QRegularExpression>
#include <QString>

#include <functional>

class QTimer;

enum class TypeLogCleaning { AgeOnly = 0, AgeAndSize = 1 };

// The application's one logger: every Qt message becomes one runtime log line,
// written to a daily file in the product's log folder.
class RyxLogger : public QObject
{
    Q_OBJECT
public:
    RyxLogger(QObject *parent, const QString &appType, int tagWidth, TypeLogCleaning type);
    ~RyxLogger() override;

    static RyxLogger *instance();
    static void deleteLogger();
    static void setLogLevel(unsigned int level);

    void setPathToLog(const QString &path);
    void setLogFile(const QString &name);
    void startUpdateTimer();

    static QString defaultLogPath(const QString &product);
    static QString currentLogFileName(const QString &product, const QString &appType);
    static QString currentLogFilePath(const QString &product, const QString &appType);
    QString getCurrentDate() const;
    QString systemInfo() const;
    static void clearOldLogs();
    void updateActualIndex();
    void updateCurrentLogName();
    void updateLogFiles();

    static void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text);
    static void writeMessage(QtMsgType type, const QMessageLogContext &context, const QString &text);

    // Seams for tests and trials: the log folder (also taken from the
    // environment variable TOVMIR_LOG_DIR) and the clock. Empty / none restores the default.
    static void setFolderOverride(const QString &folder);
    static void setClock(std::function<QDateTime()> clock);
    static QDateTime now();

    static QString m_pathToLog;
    static QString m_pathToFile;

    int currentIndex() const { return m_currentIndex; }
    QString currentLogName() const { return m_currentLogName; }

public slots:
    void updateLogFilesInfo();

private:
    void scheduleDayChange();

    QString m_currentLogName;
    QString m_appType;
    QString m_currentDay;
    bool m_isFileOpen = false;
    TypeLogCleaning m_typeLogCleaning;
    QTimer *m_updateTimer = nullptr;
    QString m_currentDate;
    int m_currentIndex = 0;
    int m_updateTimeout = 10000;
    qint64 m_maxTotalSize = 524288000;
    qint64 m_maxFileSize = 52428800;
    QRegularExpression m_indexRegExp;
    QTimer *m_dayTimer = nullptr;
};
