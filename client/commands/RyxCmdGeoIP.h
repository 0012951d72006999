#pragma once

#include "RyxCmdClientAbstract.h"

// The command "geo ip": the user's geo-IP text as the service sees it.
class RyxCmdGeoIP : public RyxCmdClientAbstract
{
    Q_OBJECT
public:
    explicit RyxCmdGeoIP(QObject *parent = nullptr);

    void sendRequest();
    void handleResult(const QJsonObject &result) override;
    void handleError(int code, const QString &message) override;

signals:
    void sigGeoIP(QString a_value);
};
