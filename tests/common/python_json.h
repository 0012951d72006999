#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QStringList>

namespace ryx_test {

// Renders JSON texts the way a control message is written (keys sorted, four
// blanks per level, a final line feed) with Python's json module, so that
// expected messages come from a serializer other than Qt's. Non-empty
// objects and arrays only: Qt writes an empty object over two lines.
inline QList<QByteArray> pythonIndented(const QList<QByteArray> &compact)
{
    static const char kScript[] = "import json, sys\n"
                                  "for line in sys.stdin.buffer.read().split(b'\\0'):\n"
                                  "    text = json.dumps(json.loads(line), indent=4, sort_keys=True, ensure_ascii=False)\n"
                                  "    sys.stdout.buffer.write(text.encode() + b'\\n\\0')\n";
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(kScript)});
    if (!python.waitForStarted(10000))
        return {};
    QByteArray input;
    for (int i = 0; i < compact.size(); i++)
        input += (i ? QByteArray(1, '\0') : QByteArray()) + compact.at(i);
    python.write(input);
    python.closeWriteChannel();
    if (!python.waitForFinished(30000) || python.exitCode() != 0)
        return {};
    QList<QByteArray> out = python.readAllStandardOutput().split('\0');
    out.removeLast(); // after the last terminator
    return out;
}

inline QByteArray pythonIndented(const QByteArray &compact)
{
    const QList<QByteArray> out = pythonIndented(QList<QByteArray>{compact});
    return out.isEmpty() ? QByteArray() : out.first();
}

} // namespace ryx_test
