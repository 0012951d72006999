/*
 * Holds the type and state of an indicator and gives their text forms; one table serves both
 * directions for the states.
 */
#include "RyxIndicator.h"

#include <stdexcept>

RyxIndicator::RyxIndicator(QObject *parent)
    : QObject(parent)
{
}

RyxIndicator::RyxIndicator(Type type, QObject *parent)
    : QObject(parent)
    , m_type(type)
{
}

QString RyxIndicator::getStringType() const
{
    switch (m_type) {
    case Session: return QStringLiteral("session");
    case Stream: return QStringLiteral("stream");
    case Tunnel: return QStringLiteral("tunnel");
    }
    // Reached only when m_type holds a number outside the enum.
    throw std::runtime_error("Cant get string type in RyxIndicator");
}

QString RyxIndicator::getStringState() const
{
    return toString(m_state);
}

const QMap<RyxIndicator::State, QString> &RyxIndicator::i2s()
{
    static const QMap<State, QString> table = {
        {False, QStringLiteral("false")},
        {FalseToTrue, QStringLiteral("false_to_true")},
        {True, QStringLiteral("true")},
        {TrueToFalse, QStringLiteral("true_to_false")},
    };
    return table;
}

QString RyxIndicator::toString(State state)
{
    // A state missing from the table gives an empty string, with no exception as in
    // getStringType().
    return i2s().value(state);
}

RyxIndicator::State RyxIndicator::fromString(const QString &text)
{
    // The search by value is case-sensitive, so "True" gives False.
    return i2s().key(text, False);
}
