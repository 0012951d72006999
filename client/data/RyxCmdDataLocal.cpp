/*
 * Translates between method calls and the JSON messages of the "data local" command. Requests pass
 * through sendAction(), which stamps the action name on the payload, and answers come in through
 * handleResult(), which picks a signal by that same member. An answer with an action not handled
 * there is dropped silently.
 */
#include "RyxCmdDataLocal.h"

#include <QDebug>

namespace {

const QString kBase64Prefix = QStringLiteral("base64,");
const QString kAction = QStringLiteral("action");
const QString kName = QStringLiteral("name");
const QString kValue = QStringLiteral("value");
const QString kData = QStringLiteral("data");
const QString kMid = QStringLiteral("mid");

} // namespace

RyxCmdDataLocal::RyxCmdDataLocal(QObject *parent)
    : RyxCmdClientAbstract(RyxJsonCmdType::DataLocal, parent)
{
}

void RyxCmdDataLocal::sendAction(const QString &action, QJsonObject payload)
{
    // insert() overwrites, so an "action" already in the payload gives way to this one.
    payload.insert(kAction, action);
    sendCmd(&payload);
}

void RyxCmdDataLocal::requestValue(const QString &name)
{
    sendAction(QStringLiteral("get"), {{kName, name}});
}

void RyxCmdDataLocal::requestAllData()
{
    sendAction(QStringLiteral("getAll"), {});
}

void RyxCmdDataLocal::sendValue(const QString &name, const QVariant &value)
{
    QJsonObject payload{{kName, name}};
    const QJsonValue encoded = encodeValue(value);
    // An invalid QVariant has no encoded form; the "set" request then goes out with the name
    // alone.
    if (!encoded.isUndefined())
        payload.insert(kValue, encoded);
    sendAction(QStringLiteral("set"), payload);
}

void RyxCmdDataLocal::sendRemove(const QString &name)
{
    sendAction(QStringLiteral("remove"), {{kName, name}});
}

void RyxCmdDataLocal::sendMigrate(const QJsonObject &object)
{
    sendAction(QStringLiteral("migration"), {{kData, object}});
}

void RyxCmdDataLocal::dataLocalUpdated(const QJsonObject &object)
{
    sendAction(QStringLiteral("localUpdate"), {{kData, object}});
}

QJsonValue RyxCmdDataLocal::encodeValue(const QVariant &value)
{
    // Checked before the general conversion because raw bytes need not be valid text and could be
    // damaged as a JSON string. The bytes 1, 2, 3 travel as "base64,AQID".
    if (value.userType() == QMetaType::QByteArray)
        return kBase64Prefix + QString::fromLatin1(value.toByteArray().toBase64());
    if (!value.isValid())
        return QJsonValue(QJsonValue::Undefined); // no JSON form: left out
    return QJsonValue::fromVariant(value);
}

QVariant RyxCmdDataLocal::decodeValue(const QJsonValue &value)
{
    if (!value.isString())
        return value.toVariant();
    const QString text = value.toString();
    // The prefix is what tells bytes from text: "base64,AQID" becomes a QByteArray of 3 bytes,
    // "AQID" stays a QString.
    if (text.startsWith(kBase64Prefix))
        return QByteArray::fromBase64(text.midRef(kBase64Prefix.size()).toUtf8());
    return text;
}

void RyxCmdDataLocal::handleResult(const QJsonObject &result)
{
    const QString action = result.value(kAction).toString();
    if (action == QLatin1String("setAll")) {
        // Only the first full delivery of this object's life is passed on.
        if (m_allDataReceived)
            return;
        // Set before the signal goes out, so a second "setAll" arriving while listeners run is
        // ignored as well.
        m_allDataReceived = true;
        QJsonObject data = result.value(kData).toObject();
        // The signal carries only the data object, so the action is copied into it.
        // RyxDataLocal::dataFromCommand() reads it there to recognise the full delivery.
        data.insert(kAction, action);
        emit newDataSignal(data);
    } else if (action == QLatin1String("serviceDataUpdate")) {
        // Not held back by m_allDataReceived: updates are passed on before and after the full
        // delivery.
        emit newDataSignal(result.value(kData).toObject());
    } else if (action == QLatin1String("set")) {
        // A missing message id reads as 0.
        emit sigGotValue(result.value(kName).toString(), decodeValue(result.value(kValue)),
                         result.value(kMid).toInt());
    } else if (action == QLatin1String("remove")) {
        emit sigGotRemove(result.value(kName).toString(), result.value(kMid).toInt());
    }
}

void RyxCmdDataLocal::handleError(int code, const QString &message)
{
    qDebug() << " --->UiCMD<--- " << Q_FUNC_INFO << QStringLiteral("%1 %2").arg(code).arg(message);
}
