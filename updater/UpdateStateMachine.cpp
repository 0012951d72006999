#include "UpdateStateMachine.h"

#include "RyxState.h"

#include <QMetaEnum>

UpdateStateMachine::UpdateStateMachine()
{
    // Named states that log their entry, so that the log shows the road of the run.
    const QMetaEnum names = QMetaEnum::fromType<State>();
    for (int i = 0; i < StateCount; i++) {
        m_states[i] = new RyxState(QString::fromLatin1(names.valueToKey(i)));
        m_machine.addState(m_states[i]); // the machine becomes the owner
    }
    m_machine.setInitialState(m_states[CheckPackage]);

    addTransition(CheckPackage, &UpdateStateMachine::transitionToServiceStatus, ServiceStatus);
    addTransition(ServiceStatus, &UpdateStateMachine::transitionToconnectToservice, RequestVpnState);
    addTransition(ServiceStatus, &UpdateStateMachine::transitionToCloseUi, CloseUi);
    addTransition(RequestVpnState, &UpdateStateMachine::transitionToVpnConnected, DisconnectVpn);
    addTransition(RequestVpnState, &UpdateStateMachine::transitionToVpnDisconnected, CloseUi);
    addTransition(DisconnectVpn, &UpdateStateMachine::transitionToVpnDisconnected, CloseUi);
    // The waits for the VPN service are bounded: when no answer comes in time
    // the run goes on to close the UI, as when the service does not run.
    addTransition(RequestVpnState, &UpdateStateMachine::transitionToCloseUi, CloseUi);
    addTransition(DisconnectVpn, &UpdateStateMachine::transitionToCloseUi, CloseUi);
    addTransition(CloseUi, &UpdateStateMachine::transitionToKillProcess, KillProcess);
    addTransition(KillProcess, &UpdateStateMachine::transitionToStopService, StopService);
    addTransition(StopService, &UpdateStateMachine::transitionToSetupPacket, SetupPacket);
    addTransition(SetupPacket, &UpdateStateMachine::transitionToStartServise, StartService);
    addTransition(StartService, &UpdateStateMachine::transitionToStartUi, StartUi);
}

bool UpdateStateMachine::isIn(State which) const
{
    return m_machine.configuration().contains(m_states[which]);
}

void UpdateStateMachine::addTransition(State from, void (UpdateStateMachine::*signal)(), State to)
{
    m_states[from]->addTransition(this, signal, m_states[to]);
}
