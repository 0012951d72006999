#pragma once

#include "RyxCmdClientAbstract.h"

#include <QTimer>

// Process-wide: after a cancel, the next bug-report answer within two seconds is dropped.
class BugReportIgnoreCtl : public QTimer
{
    Q_OBJECT
public:
    BugReportIgnoreCtl();
    bool ignore = false;
};

// The command "send bug report": one report; the answer gives the report's number.
class RyxCmdSendBugReport : public RyxCmdClientAbstract
{
    Q_OBJECT
public:
    explicit RyxCmdSendBugReport(QObject *parent = nullptr);

    void sendBugReport(const QString &message, const QString &attachment, const QString &contactAddress);
    void cancelBugReport();
    void handleResult(const QJsonObject &result) override;
    void handleError(int code, const QString &message) override;

signals:
    void sigBugReportSent(QString a_bugReportNumber);

private:
    static BugReportIgnoreCtl *s_ignoreCtl;
};
