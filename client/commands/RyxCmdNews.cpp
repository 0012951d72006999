/*
 * Fetches the news and sorts the answer's items by type: update items become offers for this
 * system, ticker items go out singly. handleResult passes each "update_arr" to fromJSON, which
 * picks the matching elements and has fillingListNews append them.
 */
#include "RyxCmdNews.h"

#include "Utils.h"

#include <QDebug>

RyxCmdNews::RyxCmdNews(QObject *parent)
    : RyxCmdClientAbstract(RyxJsonCmdType::GetNews, parent)
{
}

void RyxCmdNews::sendingGetNewsRequest()
{
    const QJsonObject payload;
    sendCmd(&payload);
}

void RyxCmdNews::handleResult(const QJsonObject &result)
{
    const QJsonValue news = result.value(QLatin1String("news_list"));
    if (!news.isArray()) {
        qCritical() << "Bad response from service";
        return;
    }
    // One offer list for the whole answer: a later "update" item adds to the earlier ones.
    Offers offers;
    for (const QJsonValue &item : news.toArray()) {
        const QJsonObject object = item.toObject();
        const QString type = object.value(QLatin1String("type")).toString();
        if (type == QLatin1String("update")) {
            // Each signal carries the offers gathered so far: two update items with one offer each
            // give a first signal with one and a second with two.
            if (fromJSON(object.value(QLatin1String("update_arr")).toArray(), &offers))
                emit sigGotUpdateNews(offers);
            else
                qCritical() << "Error parse response from service";
        } else if (type == QLatin1String("for_ticker")) {
            emit sigGotTickerNews(object.value(QLatin1String("message")).toString(),
                                  object.value(QLatin1String("url")).toString());
        }
    }
}

void RyxCmdNews::handleError(int code, const QString &message)
{
    qDebug() << "Error code: " << code << "Massage: " << message;
    warnKeptPayload();
}

bool RyxCmdNews::fromJSON(const QJsonArray &array, Offers *list)
{
    const QString os = Utils::getOSName();
    for (const QJsonValue &element : array) {
        if (!element.isObject()) {
            qCritical() << "Error parse QJsonValue to QJsonObject";
            // Offers appended before the bad element stay in the list.
            return false;
        }
        const QJsonObject object = element.toObject();
        if (object.value(QLatin1String("target_os")).toString() == os)
            fillingListNews(object, list);
    }
    // Judges the whole list, not just this array: an array with nothing for this system still
    // returns true when an earlier one left an offer.
    return !list->isEmpty();
}

void RyxCmdNews::fillingListNews(const QJsonObject &object, Offers *list)
{
    if (object.value(QLatin1String("type")).toString() != QLatin1String("update_version"))
        return;
    QMap<QString, QString> offer;
    // A missing key is stored as an empty string, so an offer has all four keys.
    for (const char *key : {"type", "message", "version", "url"})
        offer.insert(QLatin1String(key), object.value(QLatin1String(key)).toString());
    list->append(offer);
}
