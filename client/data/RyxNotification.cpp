/*
 * Holds one event as a plain value on top of a QObject and gives access to its fields directly, by
 * numeric id or by name. Access by name first resolves to an id through one shared table, then
 * goes on to the accessors by id and the typed setters. JSON output and input use the same date
 * format as the text setter, so a written event can be read back to the second.
 */
#include "RyxNotification.h"

namespace {

const QHash<int, QByteArray> &roleTable()
{
    static const QHash<int, QByteArray> table{{RyxNotification::Created, QByteArrayLiteral("created")},
                                              {RyxNotification::Message, QByteArrayLiteral("message")},
                                              {RyxNotification::TypeField, QByteArrayLiteral("type")}};
    return table;
}

} // namespace

// This form has no milliseconds, so a time parsed back from it can be a fraction of a second
// earlier than the original.
const QString RyxNotification::dateFormat = QStringLiteral("hh:mm:ss dd.MM.yyyy");

RyxNotification::RyxNotification(QObject *parent)
    : QObject(parent)
{
}

RyxNotification::RyxNotification(const QDateTime &created, const QString &message, Type type)
    : m_created(created)
    , m_message(message)
    , m_type(type)
{
}

// QObject cannot be copied, so a new base without a parent is built; connections and parent stay
// with the source.
RyxNotification::RyxNotification(const RyxNotification &other)
    : QObject()
    , m_created(other.m_created)
    , m_message(other.m_message)
    , m_type(other.m_type)
{
}

RyxNotification::RyxNotification(RyxNotification &&other) noexcept
    : QObject()
    , m_created(std::move(other.m_created))
    , m_message(std::move(other.m_message))
    , m_type(other.m_type)
{
}

// The QObject part is left alone: the target keeps its own parent and connections.
RyxNotification &RyxNotification::operator=(const RyxNotification &other)
{
    m_created = other.m_created;
    m_message = other.m_message;
    m_type = other.m_type;
    return *this;
}

RyxNotification &RyxNotification::operator=(RyxNotification &&other) noexcept
{
    m_created = std::move(other.m_created);
    m_message = std::move(other.m_message);
    m_type = other.m_type;
    return *this;
}

QString RyxNotification::createdString() const
{
    return m_created.toString(dateFormat);
}

QString RyxNotification::createdStringAM() const
{
    return m_created.toString(QStringLiteral("hh:mm AP"));
}

void RyxNotification::setCreated(const QDateTime &created)
{
    if (m_created != created)
        m_created = created;
}

void RyxNotification::setCreated(const QString &text)
{
    // Text that does not match the format gives an invalid QDateTime, which replaces the previous
    // time.
    setCreated(QDateTime::fromString(text, dateFormat));
}

void RyxNotification::setMessage(const QString &message)
{
    if (m_message != message)
        m_message = message;
}

void RyxNotification::setType(Type type)
{
    if (m_type != type)
        m_type = type;
}

QVariant RyxNotification::value(FieldId id) const
{
    switch (id) {
    case Created:
        return createdString();
    case Message:
        return m_message;
    case TypeField:
        return int(m_type);
    }
    return {};
}

void RyxNotification::setValue(FieldId id, const QVariant &value)
{
    switch (id) {
    case Created:
        // Strings must be parsed with dateFormat here, because QVariant's own conversion expects
        // ISO 8601 text.
        if (value.type() == QVariant::String)
            setCreated(value.toString());
        else
            setCreated(value.toDateTime());
        break;
    case Message:
        setMessage(value.toString());
        break;
    case TypeField:
        setType(Type(value.toInt()));
        break;
    }
}

int RyxNotification::fieldId(const char *name)
{
    const QByteArray key(name);
    for (auto it = roleTable().cbegin(); it != roleTable().cend(); ++it)
        if (it.value() == key)
            return it.key();
    // Field ids start at 1, which leaves 0 free to mean an unknown name; both accessors by name
    // test for it.
    return 0;
}

QVariant RyxNotification::value(const char *name) const
{
    const int id = fieldId(name);
    return id ? value(FieldId(id)) : QVariant();
}

void RyxNotification::setValue(const char *name, const QVariant &value)
{
    const int id = fieldId(name);
    if (id)
        setValue(FieldId(id), value);
}

const QHash<int, QByteArray> &RyxNotification::fields()
{
    return roleTable();
}

QJsonObject RyxNotification::toJson() const
{
    return {{QStringLiteral("created"), createdString()},
            {QStringLiteral("message"), m_message},
            {QStringLiteral("type"), int(m_type)}};
}

// Unknown keys, such as the isTitle and date entries the history adds, are passed over, and an
// absent key leaves the default. A missing type thus stays Notification, while a type that is not
// a number becomes 0.
RyxNotification RyxNotification::fromJson(const QJsonObject &object)
{
    RyxNotification notification;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key() == QLatin1String("created"))
            notification.setCreated(it.value().toString());
        else if (it.key() == QLatin1String("message"))
            notification.setMessage(it.value().toString());
        else if (it.key() == QLatin1String("type"))
            notification.setType(Type(it.value().toInt()));
    }
    return notification;
}
