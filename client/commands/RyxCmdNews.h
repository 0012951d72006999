/*
 * Declares the news command, whose static parsing helpers build on a caller's offer list and whose
 * two signals deliver the outcome.
 */
#pragma once

#include "RyxCmdClientAbstract.h"

#include <QJsonArray>
#include <QList>
#include <QMap>

// The command "get news": update offers for this operating system and ticker texts.
class RyxCmdNews : public RyxCmdClientAbstract
{
    Q_OBJECT
public:
    using Offers = QList<QMap<QString, QString>>;

    explicit RyxCmdNews(QObject *parent = nullptr);

    void sendingGetNewsRequest();
    void handleResult(const QJsonObject &result) override;
    void handleError(int code, const QString &message) override;

    // Appends to the list without clearing it first; list must point to a live object.
    static bool fromJSON(const QJsonArray &array, Offers *list);
    static void fillingListNews(const QJsonObject &object, Offers *list);

signals:
    void sigGotUpdateNews(QList<QMap<QString, QString>>);
    void sigGotTickerNews(QString message, QString url);
};
