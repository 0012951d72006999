#pragma once

#include "RyxNotification.h"

#include <QAbstractListModel>
#include <QDate>
#include <QJsonArray>
#include <QPointer>
#include <QTimer>
#include <QVector>

// The recent events for a view: grouped under one title row per day, newest first, kept for
// three days and saved through the settings store two seconds after the last change.
class RyxNotificationHistory : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role { IsTitle = 4, TitleDate = 5, TypeString = 6, CreatedTime = 7 };

    struct Item {
        bool isTitle = false;
        QDate date;
        RyxNotification notification;
    };

    static constexpr int maxSavedEntries = 50;
    static constexpr int maxSavedBytes = 8000;
    static constexpr int saveDelayMs = 2000;

    static RyxNotificationHistory *instance();
    ~RyxNotificationHistory() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    static QHash<int, QByteArray> fields();

    const Item &item(int row) const { return m_items.at(row); }
    bool savePending() const { return m_saveTimer.isActive(); }

public slots:
    void append(const QString &message, RyxNotification::Type type);
    void save();
    void removeOutdated();
    void clear();
    void load();
    // Adds the stored rows that the model does not hold yet (the service's copy arrived later).
    void merge();

private:
    RyxNotificationHistory();
    void _delayedSave();
    void _saveNow();
    void _removeOutdated(bool reset);
    static QDate cutoff();
    static QVector<Item> storedItems();
    static QJsonArray savedForm(const QVector<Item> &items, int count);

    QVector<Item> m_items;
    QTimer m_saveTimer;
    static QPointer<RyxNotificationHistory> s_instance;
};
