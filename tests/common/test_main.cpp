// Shared main of every test program: a QCoreApplication for Qt tests, then GoogleTest.
#include <QCoreApplication>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    // The same settings for every test and the programs it starts.
    setenv("LC_ALL", "C", 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    // The locale runs: the program itself (not the programs it starts) switches to the
    // locale named, as a Qt program does at start from its environment.
    if (const char *name = getenv("RYX_TEST_LOCALE")) {
        if (!setlocale(LC_ALL, name)) {
            fprintf(stderr, "locale %s is not available\n", name);
            return 1;
        }
        setlocale(LC_MESSAGES, "C"); // the tests compare English system messages
    }
    return RUN_ALL_TESTS();
}
