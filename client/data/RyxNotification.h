#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QVariant>

// One event shown to the user: when, what, and how serious.
class RyxNotification : public QObject
{
    Q_OBJECT
public:
    // Rows read back from the store or the service may hold any number here; the fixed
    // underlying type keeps every one of them a valid value.
    enum Type : int { Error = 1, Notification = 2, Warning = 3 };
    enum FieldId { Created = 1, Message = 2, TypeField = 3 };

    static const QString dateFormat;

    explicit RyxNotification(QObject *parent = nullptr);
    RyxNotification(const QDateTime &created, const QString &message, Type type);
    RyxNotification(const RyxNotification &other);
    RyxNotification(RyxNotification &&other) noexcept;
    RyxNotification &operator=(const RyxNotification &other);
    RyxNotification &operator=(RyxNotification &&other) noexcept;

    QDateTime created() const { return m_created; }
    QString message() const { return m_message; }
    Type type() const { return m_type; }
    QString createdString() const;
    QString createdStringAM() const;

    void setCreated(const QDateTime &created);
    void setCreated(const QString &text);
    void setMessage(const QString &message);
    void setType(Type type);

    QVariant value(FieldId id) const;
    void setValue(FieldId id, const QVariant &value);
    static int fieldId(const char *name);
    QVariant value(const char *name) const;
    void setValue(const char *name, const QVariant &value);
    static const QHash<int, QByteArray> &fields();

    QJsonObject toJson() const;
    static RyxNotification fromJson(const QJsonObject &object);

private:
    QDateTime m_created;
    QString m_message;
    // Rows built without arguments (day titles) count as plain notifications.
    Type m_type = Notification;
};
