// Shared main of every test program: a QCoreApplication for Qt tests, then GoogleTest.
#include <QCoreApplication>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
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

// Reactor workers ask for FIFO real-time scheduling on the j-th allowed processor, and
// root gets it. Test programs run side by side and put their first workers on the same
// processor: there one busy real-time worker (a long queue drained, a large body copied
// under the sanitizers) holds it for seconds against every other program's threads, whose
// workers then miss their start limit. Without CAP_SYS_NICE, for the program and all it
// starts, the request is refused and ignored, as it is for an ordinary user.
void withoutRealTimeScheduling()
{
    if (::geteuid() != 0)
        return;
    ::prctl(PR_CAPBSET_DROP, CAP_SYS_NICE, 0, 0, 0);
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return;
    const unsigned bit = 1u << (CAP_SYS_NICE % 32);
    __user_cap_data_struct &word = data[CAP_SYS_NICE / 32];
    word.effective &= ~bit;
    word.permitted &= ~bit;
    word.inheritable &= ~bit;
    if (::syscall(SYS_capset, &header, data) != 0)
        perror("capset");
}

} // namespace

int main(int argc, char **argv)
{
    usePrivateIpcNamespace();
    withoutRealTimeScheduling();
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
