// Connection statistics, the speed meter and speed texts.
#include "RyxServerConnectionInfo.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A meter whose clock the test moves.
struct ClockedSpeed : RyxSpeed {
    // The tests move this by hand, so elapsed time between samples is exact and no test of the
    // bare meter has to wait.
    quint64 now = 1000000;
    quint64 currentMillisecond() const override { return now; }
};

} // namespace

// The decimals shrink as the number grows, which keeps about three significant digits: 1.50, then
// 25.0, then 250. A kilobyte is 1000 bytes here, so 1500 reads as 1.50 and not as 1.46.
TEST(SpeedToString, ChoosesUnitAndDecimalsByMagnitude)
{
    // The unit is chosen before rounding. 999999 is still below a million, so it stays in kB/s,
    // and 999.999 without decimals rounds up to "1000 kB/s".
    const std::pair<quint64, const char *> cases[] = {
        {0, "0.00 kB/s"},       {1500, "1.50 kB/s"},     {25000, "25.0 kB/s"},  {250000, "250 kB/s"},
        {999999, "1000 kB/s"},  {2500000, "2.50 MB/s"},  {150000000, "150 MB/s"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SpeedToString(c.first), c.second) << c.first;
}

TEST(RyxSpeed, SpeedIsBytesPerSecondBetweenSamples)
{
    ClockedSpeed meter;
    meter.setTraffic(1000);
    // One sample has no earlier one to be measured against, so the speed stays zero whatever the
    // total is.
    EXPECT_EQ(meter.speed(), 0u);
    meter.now += 500;
    meter.setTraffic(6000);
    // 6000 - 1000 = 5000 bytes in 500 ms, which makes 10000 bytes per second.
    EXPECT_EQ(meter.speed(), 10000u);
    EXPECT_EQ(meter.asString(), "10.0 kB/s");
}

TEST(RyxSpeed, CloseSamplesReplaceTheSampleWithoutChangingTheSpeed)
{
    ClockedSpeed meter;
    meter.setTraffic(0);
    meter.now += 50;
    meter.setTraffic(100000);
    meter.now += 60; // 110 ms after the first, but only 60 ms after the replaced sample
    meter.setTraffic(200000);
    // The replaced sample brings its own time along, so the interval starts again at 50 ms. The
    // total is taken over at once, while the speed waits for samples far enough apart.
    EXPECT_EQ(meter.speed(), 0u);
    EXPECT_EQ(meter.traffic(), 200000u);
}

TEST(RyxSpeed, FallingTotalGivesZeroSpeed)
{
    ClockedSpeed meter;
    meter.setTraffic(100000);
    meter.now += 1000;
    meter.setTraffic(200000);
    EXPECT_EQ(meter.speed(), 100000u);
    meter.now += 1000;
    meter.setTraffic(10);
    // The totals are unsigned, so a plain 10 - 200000 would wrap to a huge speed. A total that
    // falls, as when counting starts again, has to read as zero.
    EXPECT_EQ(meter.speed(), 0u);
}

TEST(CurrentMillisecond, FollowsTheSystemClock)
{
    const quint64 before = quint64(QDateTime::currentMSecsSinceEpoch());
    const quint64 now = CurrentMillisecond();
    EXPECT_GE(now, before);
    // One second is generous leeway for a busy machine; the two readings are normally a few
    // milliseconds apart at most.
    EXPECT_LT(now - before, 1000u);
}

TEST(RyxServerConnectionInfo, SameStartTimeEmitsNothing)
{
    RyxServerConnectionInfo info;
    QSignalSpy spy(&info, &RyxServerConnectionInfo::startTimeChanged);
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1700000000);
    info.setStartTime(start);
    info.setStartTime(start);
    // The second call passes an equal time, so only the first one may emit.
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(info.startTime(), start);
}

TEST(RyxServerConnectionInfo, StatisticFeedsUploadFromSentAndDownloadFromReceived)
{
    RyxServerConnectionInfo info;
    QSignalSpy spy(&info, &RyxServerConnectionInfo::statisticSet);
    // Received bytes come first and sent bytes second. The signal repeats the four inputs as
    // arguments 0 to 3, then carries the upload speed, the download speed and their texts as
    // arguments 4 to 7.
    info.setStatistic(10, 20, 3, 4);
    ASSERT_EQ(spy.count(), 1);
    // Taking the emission out also empties the spy, so the next takeFirst() gets the second
    // emission.
    const QList<QVariant> args = spy.takeFirst();
    EXPECT_EQ(args.at(0).toULongLong(), 10u);
    EXPECT_EQ(args.at(1).toULongLong(), 20u);
    EXPECT_EQ(args.at(2).toULongLong(), 3u);
    EXPECT_EQ(args.at(3).toULongLong(), 4u);
    EXPECT_EQ(args.at(6).toString(), "0.00 kB/s");

    // These meters run on the real clock, so the test has to wait. The pause must be longer than
    // the spacing at which a meter merely replaces its sample, or the upload speed would stay
    // zero.
    QTest::qWait(150);
    info.setStatistic(10, 200000, 3, 4); // only bytes sent grew
    const QList<QVariant> second = spy.takeFirst();
    EXPECT_GT(second.at(4).toULongLong(), 0u); // upload
    EXPECT_EQ(second.at(5).toULongLong(), 0u); // download
    EXPECT_GT(info.uploadSpeed(), 0u);
    EXPECT_EQ(info.downloadSpeed(), 0u);
}

TEST(RyxServerConnectionInfo, ClearEmitsTwiceEndingWithZeroTexts)
{
    RyxServerConnectionInfo info;
    info.setStartTime(QDateTime::fromSecsSinceEpoch(1700000000));
    info.setStatistic(1, 1, 1, 1);
    QTest::qWait(150);
    info.setStatistic(500000, 500000, 2, 2);
    // Without a speed above zero beforehand, the zeros checked after clearing would prove nothing.
    ASSERT_GT(info.uploadSpeed(), 0u);

    // The spies are attached after the setup, so they count only what clearing emits.
    QSignalSpy times(&info, &RyxServerConnectionInfo::startTimeChanged);
    QSignalSpy stats(&info, &RyxServerConnectionInfo::statisticSet);
    info.clearStatisticAndStartTime();
    EXPECT_EQ(times.count(), 1);
    ASSERT_EQ(stats.count(), 2);
    // The last emission is what listeners are left showing, so this is the one that must hold
    // zeros.
    const QList<QVariant> last = stats.at(1);
    EXPECT_EQ(last.at(4).toULongLong(), 0u);
    EXPECT_EQ(last.at(6).toString(), "0.00 kB/s");
    EXPECT_EQ(last.at(7).toString(), "0.00 kB/s");
    EXPECT_FALSE(info.startTime().isValid());
}
