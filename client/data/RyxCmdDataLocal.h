#pragma once

#include "RyxCmdClientAbstract.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QVariant>

// "data local": the client's settings kept at the VPN service. Sends requests
// for all data or one value, single values, removals, local changes and the
// one-time migration; hands the service's answers on as signals.
class RyxCmdDataLocal : public RyxCmdClientAbstract
{
    Q_OBJECT
public:
    explicit RyxCmdDataLocal(QObject *parent = nullptr);

    void requestValue(const QString &name);
    void requestAllData();
    // A QByteArray travels as "base64," + its Base64 form; anything else as its JSON value.
    void sendValue(const QString &name, const QVariant &value);
    void sendRemove(const QString &name);
    void sendMigrate(const QJsonObject &object);

    void handleResult(const QJsonObject &result) override;
    void handleError(int code, const QString &message) override;

    // The value forms on the wire, both ways.
    static QJsonValue encodeValue(const QVariant &value);
    static QVariant decodeValue(const QJsonValue &value);

public slots:
    void dataLocalUpdated(const QJsonObject &object);

signals:
    void newDataSignal(QJsonObject object);
    void sigGotValue(QString a_name, QVariant a_value, int a_msgId);
    void sigGotRemove(QString a_name, int a_msgId);

private:
    void sendAction(const QString &action, QJsonObject payload);

    bool m_allDataReceived = false;
};
