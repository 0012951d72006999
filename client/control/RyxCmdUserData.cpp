/*
 * Sorts the replies to one command into two kinds, a country code or a full set of user, password
 * and address, and emits a signal for each; a reply of neither kind is only logged.
 */
#include "RyxCmdUserData.h"

#include "RyxJsonParams.h"

#include <QDebug>

// These three run during static initialisation, so toString() has to work before main() starts.
const QString RyxCmdUserData::userParam = RyxJsonParams::toString(RyxJsonParams::User);
const QString RyxCmdUserData::passwordParam = RyxJsonParams::toString(RyxJsonParams::Password);
const QString RyxCmdUserData::addressParam = RyxJsonParams::toString(RyxJsonParams::Address);

RyxCmdUserData::RyxCmdUserData(QObject *parent)
    : RyxCmdClientAbstract(RyxJsonCmdType::GetUserData, parent)
{
}

void RyxCmdUserData::handleResult(const QJsonObject &result)
{
    // The country is looked for first: a reply that also holds user data yields only the country
    // signal.
    if (result.contains(QLatin1String("country_iso"))) {
        const QString iso = result.value(QLatin1String("country_iso")).toString();
        qDebug() << "country_iso " << iso;
        emit sigCoutryISOReceived(iso);
        return;
    }
    if (result.contains(userParam) && result.contains(passwordParam) && result.contains(addressParam)) {
        const QString user = result.value(userParam).toString();
        const QString password = result.value(passwordParam).toString();
        const QString address = result.value(addressParam).toString();
        // A member that is not a JSON string reads as empty, so a numeric address ends in the
        // warning too.
        if (!user.isEmpty() && !password.isEmpty() && !address.isEmpty())
            emit sigUserData(user, password, address);
        else
            qWarning() << "Something wrong can't parse user data";
        return;
    }
    qWarning() << maskedForLog(result);
}

void RyxCmdUserData::handleError(int code, const QString &message)
{
    Q_UNUSED(code)
    Q_UNUSED(message)
    warnKeptPayload();
}
