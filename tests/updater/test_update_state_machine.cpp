// Transitions of the update state machine.
#include "UpdateStateMachine.h"

#include <QMetaEnum>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using S = UpdateStateMachine;

// A started machine that records the states it enters, by name.
struct Machine : testing::Test {
    UpdateStateMachine m;
    // Holds the initial state too, since the recorders are connected before the machine starts;
    // every expected list therefore begins with CheckPackage.
    QStringList entered;

    void SetUp() override
    {
        // The names come from the enum's meta-object. The loop's index serves as the enumerator's
        // value, so the states must run from 0 to StateCount - 1 without gaps.
        const QMetaEnum names = QMetaEnum::fromType<S::State>();
        for (int i = 0; i < S::StateCount; i++) {
            QObject::connect(m.state(S::State(i)), &QState::entered, &m.machine(),
                             [this, names, i] { entered << names.valueToKey(i); });
        }
        // Starting is asynchronous: the initial state is entered only once the event loop runs. A
        // signal raised before that would find no active state to leave, hence the wait.
        m.machine().start();
        ASSERT_TRUE(QTest::qWaitFor([this] { return !entered.isEmpty(); }, 2000));
    }
    // Raises a signal and lets the machine take the transition.
    void raise(void (UpdateStateMachine::*signal)())
    {
        (m.*signal)();
        // Neither call waits for new events, so a signal without a transition costs no time and
        // leaves the list as it was.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
};

} // namespace

// Nine signals give ten states, as the first is entered by the start itself. A signal's name need
// not match its target: transitionToVpnConnected leads to DisconnectVpn.
TEST_F(Machine, FullRunWithTheVpnUpVisitsAllTenStatesInOrder)
{
    raise(&S::transitionToServiceStatus);
    raise(&S::transitionToconnectToservice);
    raise(&S::transitionToVpnConnected);
    raise(&S::transitionToVpnDisconnected);
    raise(&S::transitionToKillProcess);
    raise(&S::transitionToStopService);
    raise(&S::transitionToSetupPacket);
    raise(&S::transitionToStartServise);
    raise(&S::transitionToStartUi);
    EXPECT_EQ(entered, (QStringList{"CheckPackage", "ServiceStatus", "RequestVpnState", "DisconnectVpn", "CloseUi",
                                    "KillProcess", "StopService", "SetupPacket", "StartService", "StartUi"}));
    EXPECT_TRUE(m.isIn(S::StartUi));
}

TEST_F(Machine, SignalsWithoutATransitionAreIgnored)
{
    raise(&S::transitionToStartUi);
    raise(&S::transitionToconnectToservice);
    raise(&S::transitionToCloseUi);
    EXPECT_EQ(entered, QStringList{"CheckPackage"});
    // Ignored signals are not kept for later: the transitionToconnectToservice raised above does
    // not carry the machine on from ServiceStatus.
    raise(&S::transitionToServiceStatus);
    raise(&S::transitionToVpnConnected);
    EXPECT_EQ(entered, (QStringList{"CheckPackage", "ServiceStatus"}));
}

TEST_F(Machine, VpnAlreadyDownGoesStraightToCloseUiOnce)
{
    raise(&S::transitionToServiceStatus);
    raise(&S::transitionToconnectToservice);
    raise(&S::transitionToVpnDisconnected);
    // Entering CloseUi again would add its name a second time, so the exact list also proves that
    // the repeats do nothing.
    raise(&S::transitionToVpnDisconnected); // the all-false signal may come up to three times
    raise(&S::transitionToVpnDisconnected);
    EXPECT_EQ(entered, (QStringList{"CheckPackage", "ServiceStatus", "RequestVpnState", "CloseUi"}));
}

TEST_F(Machine, UnansweredWaitsGoOnToCloseUi)
{
    raise(&S::transitionToServiceStatus);
    raise(&S::transitionToconnectToservice);
    raise(&S::transitionToVpnConnected);
    // The signal ignored in CheckPackage has a transition here, out of DisconnectVpn, without any
    // transitionToVpnDisconnected.
    raise(&S::transitionToCloseUi);
    EXPECT_EQ(entered, (QStringList{"CheckPackage", "ServiceStatus", "RequestVpnState", "DisconnectVpn", "CloseUi"}));
}
