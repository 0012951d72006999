#pragma once

#include "RyxBugReportHistory.h"
#include "RyxCmdClientAbstract.h"

#include <QList>

// The command "bug reports status request": the processing status of reports sent earlier.
class RyxCmdBugReportsStatus : public RyxCmdClientAbstract
{
    Q_OBJECT
public:
    explicit RyxCmdBugReportsStatus(QObject *parent = nullptr);

    void bugReportsStatusRequest(QList<RyxBugReportHistoryItem> list);
    void handleResult(const QJsonObject &result) override;
    void handleError(int code, const QString &message) override;

signals:
    void sigBugReportStatusAnswer(QString answer);
};
