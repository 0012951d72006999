/*
 * Logs a state's name whenever the machine enters it, at the level chosen in the constructor.
 */
#include "RyxState.h"

#include <QDebug>

RyxState::RyxState(const QString &name, QState *parent, bool warning)
    : QState(parent)
    , m_name(name)
    , m_warning(warning)
{
}

void RyxState::onEntry(QEvent *event)
{
    if (m_warning)
        qWarning() << "Entered in state" << m_name;
    else
        qInfo() << "Entered in state" << m_name;
    QState::onEntry(event);
}
