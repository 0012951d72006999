#pragma once

#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace ryx_test {

// Runs a program with the input on its standard input; its standard output, or an empty
// array (and ok false) when it cannot start or fails.
inline QByteArray runProgram(const QString &program, const QStringList &arguments, const QByteArray &input = {},
                             bool *ok = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    bool good = process.waitForStarted(10000);
    if (good) {
        process.write(input);
        process.closeWriteChannel();
        good = process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }
    if (ok)
        *ok = good;
    return good ? process.readAllStandardOutput() : QByteArray();
}

inline QByteArray runPython(const char *script, const QStringList &arguments = {}, const QByteArray &input = {},
                            bool *ok = nullptr)
{
    return runProgram(QStringLiteral("python3"), QStringList{QStringLiteral("-c"), QString::fromUtf8(script)} + arguments,
                      input, ok);
}

// openssl's cipher arguments for the IAES key of the key text `kex` (no seed): the key
// SHAKE256(kex)[0..31] and vector SHAKE128("")[0..15], computed by Python's hashlib.
inline QStringList iaesOpensslArguments(const QByteArray &kex, bool *ok)
{
    static const char kDerive[] = "import hashlib, sys\n"
                                  "kex = sys.stdin.buffer.read()\n"
                                  "print(hashlib.shake_256(kex).hexdigest(32), hashlib.shake_128(b'').hexdigest(16))\n";
    const QList<QByteArray> hex = runPython(kDerive, {}, kex, ok).trimmed().split(' ');
    if (!*ok || hex.size() != 2) {
        *ok = false;
        return {};
    }
    return {QStringLiteral("-aes-256-cbc"), QStringLiteral("-nopad"), QStringLiteral("-K"), QString::fromLatin1(hex.at(0)),
            QStringLiteral("-iv"), QString::fromLatin1(hex.at(1))};
}

// The IAES plaintext of a ciphertext made with the key text `kex` (no seed), decrypted by
// openssl with the key SHAKE256(kex)[0..31] and vector SHAKE128("")[0..15] that Python's
// hashlib computes, then the padding byte count taken off the end. `ok` false when either
// tool fails or the padding is out of range.
inline QByteArray opensslIaesDecrypt(const QByteArray &kex, const QByteArray &ciphertext, bool *ok)
{
    bool good = false;
    const QStringList aes = iaesOpensslArguments(kex, &good);
    if (!good) {
        *ok = false;
        return {};
    }
    const QByteArray padded =
        runProgram(QStringLiteral("openssl"),
                   QStringList{QStringLiteral("enc"), QStringLiteral("-d")} + aes,
                   ciphertext, &good);
    const int pad = padded.isEmpty() ? 0 : static_cast<unsigned char>(padded.back());
    *ok = good && pad >= 1 && pad <= 16 && pad <= padded.size();
    return *ok ? padded.left(padded.size() - pad) : QByteArray();
}

// The same key and vector, encrypting: the IAES ciphertext of the plaintext with its padding
// (the tail, 0x10 filler bytes and a final byte holding the padding length) added here.
inline QByteArray opensslIaesEncrypt(const QByteArray &kex, const QByteArray &plaintext, bool *ok)
{
    bool good = false;
    const QStringList aes = iaesOpensslArguments(kex, &good);
    if (!good) {
        *ok = false;
        return {};
    }
    const int pad = 16 - plaintext.size() % 16;
    QByteArray padded = plaintext + QByteArray(pad - 1, '\x10') + QByteArray(1, char(pad));
    const QByteArray out =
        runProgram(QStringLiteral("openssl"),
                   QStringList{QStringLiteral("enc"), QStringLiteral("-e")} + aes,
                   padded, &good);
    *ok = good;
    return out;
}

} // namespace ryx_test

namespace ryx_test {

// Every value of the [General] section of a Qt INI settings file as Python's configparser
// reads it, with Qt's value escapes (\xHH..., \0oo..., \n and friends, quotes) undone here;
// a map from name to the value's characters as Latin-1 bytes. `ok` false when Python fails.
inline QMap<QString, QByteArray> configparserValues(const QString &path, bool *ok)
{
    static const char kRead[] =
        "import configparser, string, sys\n"
        "def unescape(v):\n"
        "    out, i, simple = [], 0, {'a': 7, 'b': 8, 'f': 12, 'n': 10, 'r': 13, 't': 9, 'v': 11}\n"
        "    while i < len(v):\n"
        "        c = v[i]\n"
        "        if c == '\"':\n"
        "            i += 1; continue\n"
        "        if c != '\\\\':\n"
        "            out.append(ord(c)); i += 1; continue\n"
        "        e = v[i + 1]; i += 2\n"
        "        if e == 'x':\n"
        "            j = i\n"
        "            while j < len(v) and v[j] in string.hexdigits: j += 1\n"
        "            out.append(int(v[i:j], 16)); i = j\n"
        "        elif e in '01234567':\n"
        "            j = i - 1\n"
        "            while j < len(v) and v[j] in '01234567': j += 1\n"
        "            out.append(int(v[i - 1:j], 8)); i = j\n"
        "        else:\n"
        "            out.append(simple.get(e, ord(e)))\n"
        "    return bytes(out)\n"
        "p = configparser.RawConfigParser(strict=True)\n"
        "p.optionxform = str\n"
        "p.read(sys.argv[1], encoding='latin-1')\n"
        "for name, value in p.items('General'):\n"
        "    sys.stdout.write(name + '=' + unescape(value).hex() + '\\n')\n";
    QMap<QString, QByteArray> values;
    const QByteArray out = runPython(kRead, {path}, {}, ok);
    for (const QByteArray &line : out.split('\n')) {
        const int eq = line.indexOf('=');
        if (eq > 0)
            values.insert(QString::fromLatin1(line.left(eq)), QByteArray::fromHex(line.mid(eq + 1)));
    }
    return values;
}

// The bytes of a Qt INI "@ByteArray(...)" value; empty when it is not one.
inline QByteArray iniByteArray(const QByteArray &value)
{
    if (!value.startsWith("@ByteArray(") || !value.endsWith(')'))
        return {};
    return value.mid(11, value.size() - 12);
}

// A [General] line holding the bytes as Qt writes a byte array, every byte escaped.
inline QByteArray iniByteArrayLine(const QByteArray &name, const QByteArray &bytes)
{
    QByteArray line = name + "=@ByteArray(";
    for (unsigned char b : bytes)
        line += "\\x" + QByteArray::number(b, 16).rightJustified(2, '0');
    return line + ")\n";
}

} // namespace ryx_test
