#pragma once

#include <QMap>
#include <QObject>
#include <QString>

// One of the three indicators by which the VPN service describes its connection.
class RyxIndicator : public QObject
{
    Q_OBJECT
public:
    enum Type : int { Session = 0, Stream = 1, Tunnel = 2 };
    Q_ENUM(Type)
    enum State : int { False = 0, FalseToTrue = 1, True = 2, TrueToFalse = 3 };
    Q_ENUM(State)

    explicit RyxIndicator(QObject *parent = nullptr);
    RyxIndicator(Type type, QObject *parent = nullptr);

    Type type() const { return m_type; }
    void setType(Type type) { m_type = type; }
    State state() const { return m_state; }
    void setState(State state) { m_state = state; }

    // "session", "stream" or "tunnel"; throws std::runtime_error for any other value.
    QString getStringType() const;
    QString getStringState() const;

    // Text forms of the states: "false", "false_to_true", "true", "true_to_false".
    static const QMap<State, QString> &i2s();
    static QString toString(State state);
    // Any text that is not a state's text gives False.
    static State fromString(const QString &text);

private:
    Type m_type = Session;
    State m_state = False;
};
