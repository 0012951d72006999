// Bug-report history: new reports, status answers, look-ups and the save callback.
#include "RyxBugReportHistory.h"
#include "log_capture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using ryx_test::LogCapture;

namespace {

// Counts saves through the callback and records the signals. The spies are initialised with the
// address of the history, so it has to be declared before them.
struct History : testing::Test {
    RyxBugReportHistory history;
    int saves = 0;
    QSignalSpy added{&history, &RyxBugReportHistory::sigNewReport};
    QSignalSpy success{&history, &RyxBugReportHistory::sigUpdateReportsStatusSuccess};
    QSignalSpy error{&history, &RyxBugReportHistory::sigUpdateReportsStatusError};

    void SetUp() override { history.setSaveCallback([this] { saves++; }); }
};

} // namespace

TEST_F(History, NewReportsAreAddedOnceAndSaved)
{
    // Size and saves are running totals after each step. "042" is read as the number 42, so "42"
    // is a duplicate. Text that is no number and "0" are refused, and neither a duplicate nor a
    // refusal triggers a save.
    const struct {
        const char *text;
        int size;
        int saves;
    } steps[] = {{"042", 1, 1}, {"42", 1, 1}, {"not a number", 1, 1}, {"0", 1, 1}, {"7", 2, 2}};
    for (const auto &s : steps) {
        SCOPED_TRACE(s.text);
        history.slotNewReport(QString::fromLatin1(s.text));
        EXPECT_EQ(history.size(), s.size);
        EXPECT_EQ(saves, s.saves);
    }
    EXPECT_EQ(history.value(42).status, QStringLiteral("unknown"));
    ASSERT_EQ(added.size(), 2);
    // The signal carries the number of entries before each addition, 0 and then 1. It is not the
    // place in list(), where 7 comes first.
    EXPECT_EQ(added.at(0).at(0).toInt(), 0);
    EXPECT_EQ(added.at(1).at(0).toInt(), 1);
    // Key order, whatever the order of arrival.
    ASSERT_EQ(history.list().size(), 2);
    EXPECT_EQ(history.list().at(0).number, 7);
}

TEST_F(History, StatusAnswersUpdateEntries)
{
    history.slotNewReport(QStringLiteral("42"));
    // Drops the save made by adding the report, so the count below belongs to the status answer
    // alone.
    saves = 0;
    // Three cases in one answer: 42 is updated, with underscores turned into spaces, 43 is a JSON
    // number and not text, and 9 is not known yet and is added. The whole answer costs one save.
    history.slotUpdateReportsStatus(QStringLiteral(
        R"([{"bugreport":"42","current_status":"in_work_now"},{"bugreport":43,"current_status":"x"},)"
        R"({"bugreport":"9","current_status":"done"}])"));
    EXPECT_EQ(history.value(42).status, QStringLiteral("in work now"));
    EXPECT_EQ(history.value(9).status, QStringLiteral("done"));
    EXPECT_EQ(history.size(), 2); // the numeric "bugreport" is skipped
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(success.size(), 1);
    EXPECT_EQ(error.size(), 0);
}

TEST_F(History, FailedAnswersChangeNothing)
{
    history.slotNewReport(QStringLiteral("42"));
    saves = 0;
    LogCapture log;
    // An error object, something that is not an array, and nothing at all.
    const char *answers[] = {R"([{"error":"busy"}])", R"({"bugreport":"42"})", "not json"};
    for (const char *answer : answers)
        history.slotUpdateReportsStatus(QString::fromLatin1(answer));
    history.slotUpdateReportsStatus(QString());
    // The three texts give one error signal each. The empty answer gives none and is only logged.
    EXPECT_EQ(error.size(), 3);
    EXPECT_EQ(success.size(), 0);
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(history.value(42).status, QStringLiteral("unknown"));
    EXPECT_GE(log.indexOf(QStringLiteral("Empty bugreport status answer")), 0);
}

TEST_F(History, MissingEntryIsAnEmptyOne)
{
    // value() hands out a writable reference even for a missing number. What is written to it must
    // neither create an entry nor show up in the next look-up.
    history.value(7).status = QStringLiteral("scribbled on the shared empty entry");
    const RyxBugReportHistoryItem &miss = history.value(7);
    EXPECT_EQ(miss.number, 0);
    EXPECT_TRUE(miss.status.isEmpty());
    EXPECT_EQ(history.size(), 0);
}

TEST_F(History, RemoveSignalsAndSaves)
{
    QSignalSpy removed(&history, &RyxBugReportHistory::sigRemoved);
    history.slotNewReport(QStringLiteral("5"));
    history.slotNewReport(QStringLiteral("9"));
    history.remove(9, 1);
    EXPECT_EQ(history.size(), 1);
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed.at(0).at(0).toInt(), 1); // the view's row, not the report number
    // Two additions and one removal.
    EXPECT_EQ(saves, 3);
}

TEST(HistoryNoCallback, SaveWithoutCallbackWarns)
{
    LogCapture log;
    RyxBugReportHistory history;
    // The report is kept in memory although it cannot be saved.
    history.slotNewReport(QStringLiteral("3"));
    EXPECT_EQ(history.size(), 1);
    EXPECT_GE(log.indexOf(QStringLiteral("[RyxBugReportHistory][saveBugReport] No save callback is assigned.")), 0);
}

TEST(HistoryEntry, JsonFormHasNumberAndStatus)
{
    // The unknown key "bugNumber" is ignored on reading and does not come back when the item is
    // written.
    const RyxBugReportHistoryItem item = RyxBugReportHistory::jsonToItem(
        QJsonObject{{QStringLiteral("number"), 12}, {QStringLiteral("status"), QStringLiteral("in work")},
                    {QStringLiteral("bugNumber"), 99}});
    EXPECT_EQ(item.number, 12);
    EXPECT_EQ(item.status, QStringLiteral("in work"));
    EXPECT_EQ(RyxBugReportHistory::itemToJson(item),
              (QJsonObject{{QStringLiteral("number"), 12}, {QStringLiteral("status"), QStringLiteral("in work")}}));
    // A missing number reads as 0, which slotNewReport() refuses, so it cannot be confused with a
    // report added there.
    EXPECT_EQ(RyxBugReportHistory::jsonToItem(QJsonObject()).number, 0);
}
