// Shared main of every test program: a QCoreApplication for Qt tests, then GoogleTest.
#include <QCoreApplication>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

namespace {

// Qt's shared memory and system semaphores are System V objects keyed by 16 bits of
// a file's inode in the temporary folder: objects left behind by other programs, or
// made by tests running beside this one, can meet a key of ours. Each test program,
// and what it starts, gets a namespace of its own for them. That needs root; without
// it the program shares the machine's namespace.
void usePrivateIpcNamespace()
{
    if (::geteuid() == 0 && ::unshare(CLONE_NEWIPC) != 0 && errno != EPERM)
        perror("unshare(CLONE_NEWIPC)");
}

} // namespace

int main(int argc, char **argv)
{
    usePrivateIpcNamespace();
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
