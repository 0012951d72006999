#pragma once

#include <QByteArray>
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
