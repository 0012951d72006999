#pragma once

#include "RyxCmdClientAbstract.h"

// The command "cdb list": reads or replaces the service's central-database list and
// mirrors it into RyxCdbManager.
class RyxCmdCdbCtl : public RyxCmdClientAbstract
{
    Q_OBJECT
public:
    static const QString cdbParam;
    static const QString valueParam;

    explicit RyxCmdCdbCtl(QObject *parent = nullptr);

    void sendCmdGetList();
    // Sends the list and applies it locally at once.
    void sendCmdSetList(const QString &list);

    void handleResult(const QJsonObject &result) override;
    void handleError(int code, const QString &message) override;

signals:
    void sigCdbList();

private:
    void _updateCmds(const QString &value);
};
