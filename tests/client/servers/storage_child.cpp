// Adds one server to the user storage under a file size limit, so that the rewrite fails
// midway: storage_child <file name> <limit bytes> <ignore|die>. With "ignore" the write fails
// with EFBIG and the result code is printed; with "die" SIGXFSZ ends the process mid-write.
#include "RyxServersLocalStorage.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

int main(int argc, char **argv)
{
    if (argc != 4)
        return 100;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("storage-child"));
    RyxServersLocalStorage storage(nullptr, QString::fromLocal8Bit(argv[1]));
    std::signal(SIGXFSZ, qstrcmp(argv[3], "ignore") == 0 ? SIG_IGN : SIG_DFL);
    const rlim_t limit = rlim_t(std::strtoull(argv[2], nullptr, 10));
    const struct rlimit fsize = {limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &fsize) != 0)
        return 101;
    RyxServerInfo big(QStringLiteral("FR"), QStringLiteral("Europe.") + QString(4000, QLatin1Char('x')),
                      QStringLiteral("198.51.100.77"), 1194);
    std::printf("%d\n", storage.addServer(big));
    return 0;
}
