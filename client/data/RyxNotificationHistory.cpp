/*
 * Keeps recent events as a list model with a title row above each day's events, and stores them as
 * JSON through the local settings. Appending, clearing and merging restart a one-shot timer, whose
 * timeout writes a filtered copy of limited size. Construction loads the stored rows, and a later
 * signal from the settings store merges its rows with those in memory. Appending relies on the row
 * order: row 0 is the newest day's title and row 1 its newest event.
 */
#include "RyxNotificationHistory.h"

#include "RyxBaseDataLocal.h"
#include "RyxDataLocal.h"
#include "RyxUtils.h"

#include <QCoreApplication>
#include <QDebug>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>

// The QPointer turns null when the object is destroyed, so the next instance() call builds a new
// history instead of returning a dangling pointer.
QPointer<RyxNotificationHistory> RyxNotificationHistory::s_instance;

namespace {

const char *const monthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                  "July",    "August",   "September", "October", "November", "December"};

QString storedDateFormat()
{
    return QStringLiteral("dd.MM.yyyy");
}

} // namespace

RyxNotificationHistory *RyxNotificationHistory::instance()
{
    if (!s_instance)
        s_instance = new RyxNotificationHistory;
    return s_instance;
}

// The quit hook is connected only if the application object already exists, so the first call of
// instance() has to come after its creation for a waiting save to be written on exit.
RyxNotificationHistory::RyxNotificationHistory()
{
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(saveDelayMs);
    connect(&m_saveTimer, &QTimer::timeout, this, &RyxNotificationHistory::_saveNow);
    // A save still waiting when the application quits is written at once, not lost.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
            if (m_saveTimer.isActive()) {
                m_saveTimer.stop();
                _saveNow();
            }
        });
    connect(RyxDataLocal::instance(), &RyxDataLocal::allDataReceived, this, &RyxNotificationHistory::merge);
    load();
}

RyxNotificationHistory::~RyxNotificationHistory() = default;

int RyxNotificationHistory::rowCount(const QModelIndex &) const
{
    return m_items.size();
}

QVariant RyxNotificationHistory::data(const QModelIndex &index, int role) const
{
    // An invalid index has row -1 and ends here too.
    if (index.row() < 0 || index.row() >= m_items.size())
        return {};
    const Item &item = m_items.at(index.row());
    switch (role) {
    // These roles carry the same numbers as RyxNotification::FieldId, 1 to 3, which is what makes
    // the cast valid. The model's own roles start at 4 to stay clear of them.
    case RyxNotification::Created:
    case RyxNotification::Message:
    case RyxNotification::TypeField:
        return item.notification.value(RyxNotification::FieldId(role));
    case IsTitle:
        return item.isTitle;
    case TitleDate: {
        if (!item.isTitle)
            return QString();
        // A null date reports month 0, which would index the name table at -1. For 5 March the
        // index is 2 and the text "March 05".
        const int month = item.date.month();
        if (month < 1 || month > 12)
            return item.date.toString(QStringLiteral("MMMM dd"));
        return QLatin1String(monthNames[month - 1]) + QLatin1Char(' ')
            + QStringLiteral("%1").arg(item.date.day(), 2, 10, QLatin1Char('0'));
    }
    case TypeString:
        switch (item.notification.type()) {
        case RyxNotification::Error:
            return tr("Error");
        case RyxNotification::Notification:
            return tr("Notification");
        case RyxNotification::Warning:
            return tr("Warning");
        }
        // The type may hold a number outside the three enumerators, for instance from a stored
        // row; such a row gets an empty label.
        return QString();
    case CreatedTime:
        return item.notification.createdStringAM();
    }
    return {};
}

QHash<int, QByteArray> RyxNotificationHistory::roleNames() const
{
    return fields();
}

QHash<int, QByteArray> RyxNotificationHistory::fields()
{
    QHash<int, QByteArray> roles = RyxNotification::fields();
    roles.insert(IsTitle, QByteArrayLiteral("isTitle"));
    roles.insert(TitleDate, QByteArrayLiteral("titleDate"));
    roles.insert(TypeString, QByteArrayLiteral("typeString"));
    roles.insert(CreatedTime, QByteArrayLiteral("createdTime"));
    return roles;
}

void RyxNotificationHistory::append(const QString &message, RyxNotification::Type type)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDate today = now.date();
    if (m_items.size() >= 2) {
        // Row 1 is the newest event. The same text within the same clock minute is ignored,
        // whatever its type: a repeat at 10:15:50 of a message from 10:15:02 adds nothing, while
        // one at 10:16:00 gets its own row.
        const QDateTime last = m_items.at(1).notification.created();
        if (last.time().hour() == now.time().hour() && last.time().minute() == now.time().minute()
            && last.date() == today && m_items.at(1).notification.message() == message)
            return;
    }
    // After midnight the top title is still yesterday's, so a new one goes above it. Event rows
    // have a null date, so a list that starts with an event gets a title as well.
    if (m_items.isEmpty() || !m_items.at(0).date.isValid() || m_items.at(0).date != today) {
        beginInsertRows(QModelIndex(), 0, 0);
        m_items.insert(0, Item{true, today, RyxNotification()});
        endInsertRows();
    }
    // Row 0 is today's title by now, so position 1 exists even if the list was empty before.
    beginInsertRows(QModelIndex(), 1, 1);
    m_items.insert(1, Item{false, QDate(), RyxNotification(now, message, type)});
    endInsertRows();
    _delayedSave();
}

void RyxNotificationHistory::save()
{
    _removeOutdated(true);
    _delayedSave();
}

void RyxNotificationHistory::removeOutdated()
{
    _removeOutdated(true);
}

void RyxNotificationHistory::clear()
{
    beginResetModel();
    m_items.clear();
    endResetModel();
    _delayedSave();
}

void RyxNotificationHistory::_delayedSave()
{
    // Starting a running timer begins its delay anew, so a burst of changes ends in a single
    // write.
    m_saveTimer.start();
}

QDate RyxNotificationHistory::cutoff()
{
    // The comparisons keep the cutoff day itself: on 10 May the cutoff is 7 May, and rows from 7
    // May stay.
    return QDate::currentDate().addDays(-3);
}

QJsonArray RyxNotificationHistory::savedForm(const QVector<Item> &items, int count)
{
    QJsonArray array;
    for (int i = 0; i < count; ++i) {
        QJsonObject object = items.at(i).notification.toJson();
        object.insert(QStringLiteral("isTitle"), items.at(i).isTitle);
        object.insert(QStringLiteral("date"), items.at(i).date.isNull() ? QString()
                                                                         : items.at(i).date.toString(storedDateFormat()));
        array.append(object);
    }
    return array;
}

// Filters into a separate list, so the rows in the view do not change. With the newest rows first,
// the entry limit cuts the oldest ones. Titles count towards it: 50 entries may be 2 titles and 48
// events.
void RyxNotificationHistory::_saveNow()
{
    const QDate oldest = cutoff();
    QVector<Item> kept;
    for (const Item &item : qAsConst(m_items)) {
        if (kept.size() >= maxSavedEntries)
            break;
        const bool fresh = item.isTitle ? item.date.isValid() && item.date >= oldest
                                        : item.notification.created().isValid()
                                              && item.notification.created().date() >= oldest;
        if (fresh)
            kept << item;
    }
    int count = kept.size();
    QByteArray json = QJsonDocument(savedForm(kept, count)).toJson(QJsonDocument::Compact);
    if (json.size() > maxSavedBytes) {
        qWarning() << "[RyxNotificationHistory][_delayedSave] Notification JSON too large (" << json.size()
                   << " bytes), truncating further";
        // Rows are taken off the old end one at a time and the text is built again until it fits.
        // At count 0 it is just "[]", so the loop ends.
        while (count > 0 && json.size() > maxSavedBytes) {
            --count;
            json = QJsonDocument(savedForm(kept, count)).toJson(QJsonDocument::Compact);
        }
        qDebug() << "[RyxNotificationHistory][_delayedSave] Notification history truncated to" << count
                 << "entries, size:" << json.size() << "bytes";
    }
    RyxDataLocal::instance()->saveEncryptedSetting(RyxBaseDataLocal::NOTIFICATION_HISTORY,
                                                   RyxUtils::toByteArray(json));
    qDebug() << "[RyxNotificationHistory][_delayedSave] Saved" << count << "notifications, JSON size:"
             << json.size() << "bytes";
}

// Titles and events are tested against the same cutoff day, so a title goes together with its
// events. The remaining rows keep their order, which append() needs.
void RyxNotificationHistory::_removeOutdated(bool reset)
{
    const QDate oldest = cutoff();
    if (reset)
        beginResetModel();
    m_items.erase(std::remove_if(m_items.begin(), m_items.end(),
                                 [&](const Item &item) {
                                     if (item.isTitle)
                                         return item.date.isNull() || item.date < oldest;
                                     const QDateTime created = item.notification.created();
                                     return !created.isValid() || created.date() < oldest;
                                 }),
                  m_items.end());
    if (reset)
        endResetModel();
}

QVector<RyxNotificationHistory::Item> RyxNotificationHistory::storedItems()
{
    QVector<Item> items;
    QByteArray stored;
    if (!RyxDataLocal::instance()->loadEncryptedSettingString(RyxBaseDataLocal::NOTIFICATION_HISTORY, stored))
        return items;
    // The store hands back the bare JSON text; an older store kept the data-stream wrapped form.
    QJsonDocument document = QJsonDocument::fromJson(stored);
    if (!document.isArray())
        document = QJsonDocument::fromJson(RyxUtils::fromByteArray<QByteArray>(stored));
    const QDate oldest = cutoff();
    for (const QJsonValue &element : document.array()) {
        const QJsonObject object = element.toObject();
        Item item;
        item.notification = RyxNotification::fromJson(object);
        item.date = QDate::fromString(object.value(QLatin1String("date")).toString(), storedDateFormat());
        item.isTitle = object.value(QLatin1String("isTitle")).toBool();
        // A title is dated by its own field, an event by its creation time, since events are saved
        // with an empty date. Rows whose date cannot be parsed are dropped.
        const QDate day = item.isTitle ? item.date : item.notification.created().date();
        if (day.isValid() && day >= oldest)
            items << item;
    }
    return items;
}

void RyxNotificationHistory::load()
{
    beginResetModel();
    m_items = storedItems();
    endResetModel();
}

// Collects the events of both sources without duplicates, sorts them and builds the title rows
// from scratch, because old titles may no longer fit the combined list.
void RyxNotificationHistory::merge()
{
    QVector<Item> events;
    QSet<QString> seen;
    // The time in the key has whole seconds, as in the store, so a row in memory from 10:15:02.350
    // matches its saved copy from 10:15:02.
    const auto key = [](const Item &item) {
        return item.notification.createdString() + QLatin1Char('\n') + item.notification.message();
    };
    // The rows in memory come first, so for a duplicate their version is kept, with its
    // milliseconds and type.
    for (const QVector<Item> &source : {m_items, storedItems()})
        for (const Item &item : source)
            if (!item.isTitle && item.notification.created().isValid() && !seen.contains(key(item))) {
                seen.insert(key(item));
                events << item;
            }
    std::stable_sort(events.begin(), events.end(), [](const Item &a, const Item &b) {
        return a.notification.created() > b.notification.created();
    });
    beginResetModel();
    m_items.clear();
    // Starts as a null date, so the first event opens a title. Two events of 2 May and one of 1
    // May give title, event, event, title, event.
    QDate currentDay;
    for (const Item &event : qAsConst(events)) {
        const QDate day = event.notification.created().date();
        if (day != currentDay) {
            m_items << Item{true, day, RyxNotification()};
            currentDay = day;
        }
        m_items << event;
    }
    endResetModel();
    // The store now holds the service's copy: write the merged rows back.
    _delayedSave();
}
