#pragma once

#include "RyxCmdClientAbstract.h"

// The command "stats": traffic statistics, asked for or pushed by the service.
class RyxCmdStats : public RyxCmdClientAbstract
{
    Q_OBJECT
public:
    explicit RyxCmdStats(QObject *parent = nullptr);

    // Asks the service to start or stop sending statistics.
    void sendCmdStatsTrafficOn(bool on);

    void handleResult(const QJsonObject &result) override;
    void handleError(int code, const QString &message) override;

signals:
    void sigReadWriteBytesStat(qlonglong readBytes, qlonglong writeBytes, qlonglong readPackage, qlonglong writePackage);

private:
    const QString m_readBytes = QStringLiteral("read_bytes");
    const QString m_writeBytes = QStringLiteral("write_bytes");
    const QString m_readPackage = QStringLiteral("read_package");
    const QString m_writePackage = QStringLiteral("write_package");
};
