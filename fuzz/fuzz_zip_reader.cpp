// Feeds arbitrary bytes to the zip reader as an archive: index, descriptions, every entry's
// contents and a whole extraction into a temporary folder.
#include "RyxUnpackZip.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

static void s_quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool s_init = [] {
        qInstallMessageHandler(s_quiet);
        return true;
    }();
    (void)s_init;

    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    QBuffer buffer(&bytes);
    RyxZip::UnpackZip zip(&buffer);
    // Small limits keep each run quick; the checks are the same at any limit.
    zip.setEntrySizeLimit(1 << 20);
    zip.setArchiveSizeLimit(4 << 20);
    const QVector<RyxZip::ZipFileInfo> infos = zip.fileInfoList();
    for (int i = 0; i < infos.size(); i++)
        zip.entryData(i);
    static QTemporaryDir s_dir;
    const QString dest = s_dir.filePath(QStringLiteral("out"));
    zip.extractAll(dest);
    QDir(dest).removeRecursively();
    return 0;
}
