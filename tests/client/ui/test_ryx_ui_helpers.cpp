// Languages model, screen information and the default plug-in path.
#include "LanguagesModel.h"
#include "RyxPluginsPathControll.h"
#include "ScreenInfo.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

// Checks three small helpers of the user interface: the language list model, the fixed window size
// with its rotation setting, and the default plug-in folder. The model is run under Qt's model
// tester in fatal mode, so a broken row announcement aborts at once. The rotation is static state
// shared by the whole process, so its test puts it back to Vertical.
TEST(LanguagesModel, ShowsNativeNamesAndAnnouncesRows)
{
    LanguagesModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);

    model.appendLanguage(QLocale::English);
    model.appendLanguages({QLocale::Russian, QLocale::German, QLocale::English});
    model.appendLanguages({});
    // Three append calls give two announcements, because an empty list must not announce a row
    // range. The second one covers rows 1 to 3.
    ASSERT_EQ(inserted.count(), 2);
    EXPECT_EQ(inserted.at(1).at(1).toInt(), 1);
    EXPECT_EQ(inserted.at(1).at(2).toInt(), 3);

    // Row 2 holds German and is expected to show an empty text, although the language itself is
    // stored and found.
    const struct {
        int row;
        const char *shown;
    } rows[] = {{0, "English"}, {1, "Русский"}, {2, ""}, {3, "English"}};
    for (const auto &r : rows)
        EXPECT_EQ(model.data(model.index(r.row)).toString(), QString::fromUtf8(r.shown)) << r.row;
    EXPECT_FALSE(model.data(model.index(0), Qt::UserRole).isValid());
    EXPECT_FALSE(model.data(model.index(9)).isValid());

    EXPECT_EQ(model.language(1), QLocale::Russian);
    EXPECT_EQ(model.language(5), QLocale::AnyLanguage);
    EXPECT_EQ(model.language(-1), QLocale::AnyLanguage);
    // English is in rows 0 and 3; the search returns the first.
    EXPECT_EQ(model.indexOf(QLocale::English), 0);
    EXPECT_EQ(model.indexOf(QLocale::Thai), -1);
    EXPECT_TRUE(model.isExist(QLocale::German));
    EXPECT_FALSE(model.isExist(QLocale::Korean));
}

TEST(ScreenInfo, FixedSizeAndProcessWideRotation)
{
    EXPECT_EQ(ScreenInfo::getWindowSizeInPoints(), QSize(428, 926));
    EXPECT_EQ(ScreenInfo::currentRotation(), ScreenInfo::Vertical);
    ScreenInfo::setCurrentRotation(ScreenInfo::Horizontal);
    EXPECT_EQ(ScreenInfo::currentRotation(), ScreenInfo::Horizontal);
    ScreenInfo::setCurrentRotation(ScreenInfo::Vertical);
    EXPECT_EQ(ScreenInfo::allRotations(), (QList<ScreenInfo::Rotation>{ScreenInfo::Horizontal, ScreenInfo::Vertical}));
    // Wrapping the expected key in QByteArray compares the text and not two char pointers.
    EXPECT_EQ(QMetaEnum::fromType<ScreenInfo::Rotation>().valueToKey(1), QByteArray("Vertical"));
}

TEST(RyxPluginsPathControll, DefaultPathIsLowerCase)
{
    EXPECT_EQ(RyxPluginsPathControll::defaultPluginPath("Tovmir"), "/opt/tovmir/dapps");
    // Only the case changes; the space stays in the path.
    EXPECT_EQ(RyxPluginsPathControll::defaultPluginPath("My App"), "/opt/my app/dapps");
}
