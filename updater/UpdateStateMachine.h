#pragma once

#include <QObject>
#include <QState>
#include <QStateMachine>

#include <array>

// The states of one update run and the signals that move between them. The
// application manager attaches an entry action to each state and raises the
// signals as the steps finish; a signal without a transition from the current
// state is ignored.
class UpdateStateMachine : public QObject
{
    Q_OBJECT
public:
    enum State {
        CheckPackage,
        CloseUi,
        KillProcess,
        ServiceStatus,
        StopService,
        StartService,
        SetupPacket,
        RequestVpnState,
        DisconnectVpn,
        StartUi,
    };
    Q_ENUM(State)
    static constexpr int StateCount = StartUi + 1;

    UpdateStateMachine();

    QState *state(State which) const { return m_states[which]; }
    QStateMachine &machine() { return m_machine; }
    // Whether the machine is in the given state now.
    bool isIn(State which) const;

signals:
    void transitionToServiceStatus();
    void transitionToStopService();
    void transitionToSetupPacket();
    void transitionToStartServise();
    void transitionToconnectToservice();
    void transitionToVpnConnected();
    void transitionToVpnDisconnected();
    void transitionToCloseUi();
    void transitionToKillProcess();
    void transitionToStartUi();

private:
    void addTransition(State from, void (UpdateStateMachine::*signal)(), State to);

    std::array<QState *, StateCount> m_states{};
    QStateMachine m_machine;
};
