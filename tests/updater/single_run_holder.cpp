// Takes the single-instance lock of the key in argv[1]; prints "locked" and holds
// the lock until its standard input ends, or prints "busy" (another holder) or
// "unavailable" (the lock's semaphore cannot be had) and exits.
#include "SingleRunApplication.h"

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    SingleRunApplication lock(QString::fromLocal8Bit(argv[1]));
    if (!lock.lock()) {
        std::puts(lock.lockError().isEmpty() ? "busy" : "unavailable");
        return 0;
    }
    std::puts("locked");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
}
