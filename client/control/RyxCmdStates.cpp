/*
 * Keeps the session, stream and tunnel indicators and translates each "get states" message into
 * signals. handleResult() first reports the user request, server change and reconnecting parts,
 * then walks "states", where setIndicator() stores a value and emits its signal. The indicators
 * outlive a message, so one that names a single indicator is judged together with the remembered
 * values of the other two.
 */
#include "RyxCmdStates.h"

#include <QDebug>

RyxCmdStates::RyxCmdStates(QObject *parent)
    : RyxCmdClientAbstract(RyxJsonCmdType::GetStates, parent)
{
}

bool RyxCmdStates::allStatesIsTrue() const
{
    return m_stream.state() == RyxIndicator::True && m_session.state() == RyxIndicator::True &&
           m_tunnel.state() == RyxIndicator::True;
}

bool RyxCmdStates::allStatesIsFalse() const
{
    return m_stream.state() == RyxIndicator::False && m_session.state() == RyxIndicator::False &&
           m_tunnel.state() == RyxIndicator::False;
}

void RyxCmdStates::handleResult(const QJsonObject &result)
{
    qDebug() << "Call stateHandler" << maskedForLog(result);

    if (result.contains(QLatin1String("user_request_state"))) {
        const QString state = result.value(QLatin1String("user_request_state")).toString();
        // The raw text goes out before it is checked, so receivers also get values that are then
        // logged as unknown.
        emit sigUserState(state);
        if (state == QLatin1String("Disconnect"))
            emit sigUserStateDisconnect();
        else if (state == QLatin1String("Connect"))
            emit sigUserStateConnect();
        else
            qCritical() << "Unknown user state";
    }
    if (result.contains(QLatin1String("server_change_state"))) {
        const QString state = result.value(QLatin1String("server_change_state")).toString();
        if (state == QLatin1String("ServerChanged"))
            emit sigServerChanged();
        else if (state == QLatin1String("ServerNotChanged"))
            emit sigServerNotChanged();
        else
            qCritical() << "Unknown server changed state";
    }
    if (result.value(QLatin1String("state_name")).toString() == QLatin1String("reconnecting_state"))
        emit sigUserStateReconnecting();
    // The parts above can come without "states"; the indicators then keep their values.
    if (!result.contains(QLatin1String("states")))
        return;

    const QJsonObject states = result.value(QLatin1String("states")).toObject();
    // Emitted before the loop, so a directly connected receiver that reads the indicators still
    // sees the old values.
    emit sigNewState(states);
    // QJsonObject keeps its keys in ascending order: session, stream, tunnel.
    for (auto it = states.constBegin(); it != states.constEnd(); ++it) {
        RyxIndicator *indicator = it.key() == QLatin1String("session")  ? &m_session
                                  : it.key() == QLatin1String("stream") ? &m_stream
                                  : it.key() == QLatin1String("tunnel") ? &m_tunnel
                                                                        : nullptr;
        // An unknown key is skipped and the remaining ones are still applied.
        if (!indicator) {
            qWarning() << "Not found handler for " << it.key();
            continue;
        }
        setIndicator(*indicator, RyxIndicator::fromString(it.value().toString()));
        // Checked after every stored value, not once per message. Going from all False to all
        // True, session and stream leave a mixed picture and only tunnel completes it, so the
        // signal comes once. A message that repeats three True values emits it three times.
        if (allStatesIsTrue()) {
            qDebug() << "emit AllStatesIsTrue signal";
            emit sigAllIndicatorStatesIsTrue();
        } else if (allStatesIsFalse()) {
            qDebug() << "emit sigAllStatesIsFalse signal";
            emit sigAllIndicatorStatesIsFalse();
        }
    }
}

// Stores the state first, so that receivers of the signal see it.
void RyxCmdStates::setIndicator(RyxIndicator &indicator, RyxIndicator::State state)
{
    using Signal = void (RyxCmdStates::*)();
    // Indexed by the indicator's type and then by the state. The rows (session, stream, tunnel)
    // and the columns must follow the numbering of the RyxIndicator enums; reordering either side
    // alone would emit the wrong signal.
    static const Signal signals_[3][4] = {
        // False, FalseToTrue, True, TrueToFalse
        {&RyxCmdStates::sigUnauthorized, &RyxCmdStates::sigAuthorizing, &RyxCmdStates::sigAuthorized,
         &RyxCmdStates::sigUnauthorizing},
        {&RyxCmdStates::sigStreamClosed, &RyxCmdStates::sigStreamOpening, &RyxCmdStates::sigStreamOpened,
         &RyxCmdStates::sigStreamClosing},
        {&RyxCmdStates::sigTunnelDestroyed, &RyxCmdStates::sigTunnelCreating, &RyxCmdStates::sigTunnelCreated,
         &RyxCmdStates::sigTunnelDestroying},
    };
    indicator.setState(state);
    emit(this->*signals_[indicator.type()][state])();
}

void RyxCmdStates::handleError(int code, const QString &message)
{
    Q_UNUSED(code)
    Q_UNUSED(message)
    warnKeptPayload();
}
