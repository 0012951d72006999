// Key wrappers: IAES values against openssl, buffer limits, missing keys and roles, the
// MSRLN exchange between two wrappers.
#include "RyxKey.h"
#include "data_oracles.h"
#include "log_capture.h"

#include <QSet>

#include <gtest/gtest.h>

using ryx_test::LogCapture;

namespace {

// Plain ASCII, so toLatin1() in the openssl checks gives the same bytes as the locale encoding the
// wrapper uses.
const QString kKeyText = QStringLiteral("Invented0key0text0for0the0settings0store0Abc123");

} // namespace

TEST(RyxKey, IaesValuesDecryptWithOpensslAndShakeDerivedKey)
{
    // The sizes sit around the 16-byte block: empty, part of a block, exactly one, one byte more,
    // and many. The zero byte inside the 7-byte input shows up code that treats data as a C
    // string.
    const QByteArray inputs[] = {QByteArray(), QByteArray("abc"), QByteArray(16, 'x'), QByteArray(17, 'y'),
                                 QByteArray("abc\0def", 7), QByteArray(1000, '\xff')};
    RyxKey key(RYX_ENC_KEY_TYPE_IAES, kKeyText);
    RyxKey again(RYX_ENC_KEY_TYPE_IAES, kKeyText);
    for (const QByteArray &plain : inputs) {
        SCOPED_TRACE(plain.size());
        QByteArray cipher, cipherAgain, back;
        key.encode(plain, cipher);
        again.encode(plain, cipherAgain);
        // Padding adds 1 to 16 bytes, so whole blocks grow by a full one: 0 becomes 16, 16 becomes
        // 32, 17 becomes 32 and 1000 becomes 1008.
        EXPECT_EQ(cipher.size(), plain.size() + 16 - plain.size() % 16);
        EXPECT_EQ(cipher, cipherAgain); // key and vector come from the text alone
        bool ok = false;
        EXPECT_EQ(ryx_test::opensslIaesDecrypt(kKeyText.toLatin1(), cipher, &ok), plain);
        EXPECT_TRUE(ok);
        back = "stale";
        key.decode(cipher, back);
        EXPECT_EQ(back, plain);
    }
}

TEST(RyxKey, IaesDecodesOpensslCiphertext)
{
    bool ok = false;
    const QByteArray plain("written by openssl \xd9\x85", 21);
    // The opposite direction: openssl encrypts and the wrapper decrypts, so an error made alike in
    // encode() and decode() cannot cancel itself out.
    const QByteArray cipher = ryx_test::opensslIaesEncrypt(kKeyText.toLatin1(), plain, &ok);
    ASSERT_TRUE(ok);
    QByteArray out;
    RyxKey(RYX_ENC_KEY_TYPE_IAES, kKeyText).decode(cipher, out);
    EXPECT_EQ(out, plain);
}

TEST(RyxKey, ResultsLargerThanTheBufferAreEmpty)
{
    struct Case {
        int size;
        int encoded;
    };
    // The limit is 524288 bytes of output. 524287 bytes plus one of padding just fit; 524288 need
    // a whole further block, 524304 in total, and the result comes back empty.
    const Case cases[] = {{524287, 524288}, {524288, 0}};
    RyxKey key(RYX_ENC_KEY_TYPE_IAES, kKeyText);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        const QByteArray plain(c.size, 'z');
        QByteArray cipher("stale");
        key.encode(plain, cipher);
        EXPECT_EQ(cipher.size(), c.encoded);
        if (c.encoded) {
            QByteArray back;
            key.decode(cipher, back);
            EXPECT_EQ(back, plain);
        }
    }
    // A ciphertext that is not whole blocks does not decrypt.
    QByteArray out("stale");
    key.decode(QByteArray(17, 'q'), out);
    EXPECT_TRUE(out.isEmpty());
}

TEST(RyxKey, KeyTextIsTakenInTheLocaleEncoding)
{
    // Characters outside Latin-1 reach the key derivation as the locale writes them.
    const QString text = QStringLiteral("Schl\u00fcssel \u0627\u0644\u0645\u0641\u062a\u0627\u062d \u043a\u043b\u044e\u0447");
    RyxKey key(RYX_ENC_KEY_TYPE_IAES, text);
    QByteArray cipher;
    key.encode("value", cipher);
    bool ok = false;
    // toLocal8Bit() is the point here: Latin-1 has no Arabic or Cyrillic letters, so toLatin1()
    // would lead to another key and the decryption would not give the value back.
    EXPECT_EQ(ryx_test::opensslIaesDecrypt(text.toLocal8Bit(), cipher, &ok), QByteArray("value"));
    EXPECT_TRUE(ok);
}

TEST(RyxKey, TypeWithoutFastCipherGivesEmptyResults)
{
    RyxKey key(RYX_ENC_KEY_TYPE_KYBER, QStringLiteral("exchange only"));
    // The key exists, so what follows is the case of a missing cipher: the output is emptied,
    // whereas a null key leaves it as it was.
    ASSERT_FALSE(key.isNull());
    QByteArray out("stale");
    key.encode("abc", out);
    EXPECT_TRUE(out.isEmpty());
    out = "stale";
    key.decode("abc", out);
    EXPECT_TRUE(out.isEmpty());
}

TEST(RyxKey, NullKeyLogsAndLeavesOutputAlone)
{
    LogCapture log;
    RyxKey key;
    QByteArray out("kept");
    key.encode("abc", out);
    key.decode("abc", out);
    EXPECT_EQ(out, QByteArray("kept"));
    EXPECT_EQ(log.lines().filter(QStringLiteral("Encoding error, key is null")).size(), 2);
}

TEST(RyxCrypt, MissingAndWrongRolesAreLoggedAndChangeNothing)
{
    LogCapture log;
    RyxCrypt crypt;
    QByteArray in("abc"), out("kept");
    crypt.encode(in, out, RyxCrypt::KeyRoleSymmetric);
    crypt.decode(in, out, RyxCrypt::KeyRoleSymmetric);
    EXPECT_EQ(out, QByteArray("kept"));
    // The role is logged as its number, 2 for KeyRoleSymmetric; the message checked next gives 1
    // for KeyRoleExchange.
    EXPECT_EQ(log.lines().filter(QStringLiteral("[RyxCrypt] Error! No key for role! [ 2 ]")).size(), 2);

    QString text = kKeyText;
    crypt.initKey(RYX_ENC_KEY_TYPE_IAES, text, RyxCrypt::KeyRoleExchange);
    EXPECT_GE(log.indexOf(QStringLiteral("Wrong key role  1")), 0);
    EXPECT_EQ(crypt.roleToKey(RyxCrypt::KeyRoleSymmetric), nullptr);

    crypt.initKey(RYX_ENC_KEY_TYPE_IAES, text, RyxCrypt::KeyRoleSymmetric);
    crypt.encode(in, out, RyxCrypt::KeyRoleSymmetric);
    QByteArray expected;
    RyxKey(RYX_ENC_KEY_TYPE_IAES, kKeyText).encode(in, expected);
    EXPECT_EQ(out, expected);

    // A second key replaces the first.
    QString other = QStringLiteral("Another0invented0key0text0Xyz789");
    crypt.initKey(RYX_ENC_KEY_TYPE_IAES, other, RyxCrypt::KeyRoleSymmetric);
    crypt.encode(in, out, RyxCrypt::KeyRoleSymmetric);
    RyxKey(RYX_ENC_KEY_TYPE_IAES, other).encode(in, expected);
    EXPECT_EQ(out, expected);
}

TEST(RyxKeyMsrln, ExchangeGivesBothSidesTheSameSessionKey)
{
    const QByteArray seed("common seed");
    RyxCrypt alice;
    RyxKeyMsrln bob;
    // The steps depend on one another: Alice's message goes to Bob, his reply comes back, and both
    // then derive the session key with the same seed. A different seed would give different keys.
    const QByteArray message = alice.generateAliceMessage();
    ASSERT_EQ(message.size(), 1824);
    // Copied between message and reply, when Alice holds her half of the exchange but no session
    // key yet.
    RyxCrypt early(alice);
    const QByteArray reply = bob.generateBobMessage(message);
    ASSERT_EQ(reply.size(), 2048);
    ASSERT_TRUE(alice.generateSharedSessionKey(reply, seed));
    ASSERT_TRUE(bob.generateResponderSessionKey(seed));

    QByteArray plain("session traffic"), cipher, back;
    alice.encode(plain, cipher, RyxCrypt::KeyRoleExchange);
    ASSERT_FALSE(cipher.isEmpty());
    bob.decode(cipher, back);
    EXPECT_EQ(back, plain);
    bob.encode(plain, cipher);
    // Without this the text left from the first direction would satisfy the second check.
    back.clear();
    alice.decode(cipher, back, RyxCrypt::KeyRoleExchange);
    EXPECT_EQ(back, plain);

    // A copy carries the session key; one taken before the reply finishes the exchange itself.
    RyxCrypt copy(alice);
    back.clear();
    copy.decode(cipher, back, RyxCrypt::KeyRoleExchange);
    EXPECT_EQ(back, plain);
    ASSERT_TRUE(early.generateSharedSessionKey(reply, seed));
    back.clear();
    early.decode(cipher, back, RyxCrypt::KeyRoleExchange);
    EXPECT_EQ(back, plain);
}

TEST(RyxKeyMsrln, SessionKeyIsSha3OfTheSharedSecretAndSeed)
{
    const QByteArray seed("common seed \x01\x02", 14);
    RyxKeyMsrln alice, bob;
    const QByteArray reply = bob.generateBobMessage(alice.generateAliceMessage());
    ASSERT_TRUE(alice.generateSessionKey(reply, seed));
    ASSERT_TRUE(bob.generateResponderSessionKey(seed));
    ASSERT_EQ(bob.exchangeKey()->private_key_size, 32u);
    // After the reply Bob's exchange key holds the 32-byte shared secret in private_key, which
    // makes the hash input available to the test.
    const QByteArray secret(static_cast<const char *>(bob.exchangeKey()->private_key), 32);
    bool ok = false;
    // Hashes the secret followed by the seed; the order matters. Python's hashlib does the work,
    // so the expected value does not depend on the client's own hash code.
    const QByteArray expected = QByteArray::fromHex(
        ryx_test::runPython("import hashlib, sys\nprint(hashlib.sha3_256(sys.stdin.buffer.read()).hexdigest())", {},
                            secret + seed, &ok)
            .trimmed());
    ASSERT_TRUE(ok);
    for (RyxKeyMsrln *side : {&alice, &bob}) {
        ASSERT_NE(side->sessionKey(), nullptr);
        const ryx_enc_key_t *session = side->sessionKey()->key();
        ASSERT_EQ(session->private_key_size, 32u);
        EXPECT_EQ(QByteArray(static_cast<const char *>(session->private_key), 32), expected);
    }
}

TEST(RyxKeyMsrln, MalformedMessagesFail)
{
    RyxKeyMsrln alice, bob;
    const QByteArray message = alice.generateAliceMessage();
    // One byte short of the 1824 that a message has. Bob must refuse it and still be able to
    // answer the whole message next.
    EXPECT_TRUE(bob.generateBobMessage(message.left(1823)).isEmpty());
    const QByteArray reply = bob.generateBobMessage(message);
    ASSERT_EQ(reply.size(), 2048);
    // A short reply yields no 32-byte secret: no session key, and false.
    EXPECT_FALSE(alice.generateAliceSharedKey(reply.left(100)));
    EXPECT_FALSE(alice.generateSessionKey(reply.left(100), "seed"));
    EXPECT_EQ(alice.sessionKey(), nullptr);
    // A failed step after an agreed one leaves no session key behind.
    ASSERT_TRUE(alice.generateSessionKey(reply, "seed"));
    // Alice's side of the exchange stays usable after the failed attempts, so the full reply still
    // leads to a key.
    ASSERT_NE(alice.sessionKey(), nullptr);
    EXPECT_FALSE(alice.generateSessionKey(reply.left(100), "seed"));
    EXPECT_EQ(alice.sessionKey(), nullptr);
}

TEST(RyxKeyMsrln, NoSessionKeyIsLoggedNotFatal)
{
    LogCapture log;
    // No exchange has been run, so there is no session key; both calls log this and leave the
    // output as it was.
    RyxKeyMsrln wrapper;
    QByteArray out("kept");
    wrapper.encode("abc", out);
    wrapper.decode("abc", out);
    EXPECT_EQ(out, QByteArray("kept"));
    EXPECT_EQ(log.lines().filter(QStringLiteral("[RyxKeyMsrln] No session key")).size(), 2);
}

TEST(RyxCrypt, RandomStringsUseTheAlphabet)
{
    const QString text = RyxCrypt::getRandomString(4000);
    ASSERT_EQ(text.size(), 4000);
    QSet<QChar> seen;
    for (QChar c : text) {
        // isLetterOrNumber() also accepts letters of other scripts, so the limit of 128 is needed
        // to pin the alphabet to the 62 characters a-z, A-Z and 0-9.
        ASSERT_TRUE(c.unicode() < 128 && c.isLetterOrNumber()) << c.unicode();
        seen.insert(c);
    }
    EXPECT_EQ(seen.size(), 62); // 4000 draws miss one of 62 characters with probability ~1e-26
    EXPECT_NE(RyxCrypt::getRandomString(40), RyxCrypt::getRandomString(40));
    EXPECT_TRUE(RyxCrypt::getRandomString(0).isEmpty());
}
