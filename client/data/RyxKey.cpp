/*
 * Wraps the C key handles in three layers. RyxKey owns one symmetric key, RyxKeyMsrln runs a
 * two-message key exchange and derives a session RyxKey from it, and RyxCrypt picks the key for a
 * given role. The initiator calls generateAliceMessage() and then generateSessionKey() with the
 * reply; the responder calls generateBobMessage() and then generateResponderSessionKey(). Encoding
 * and decoding share two process-wide buffers, so calls on different keys still wait for each
 * other.
 */
#include "RyxKey.h"

#include <QDebug>
#include <QRandomGenerator>

#include <cstring>
#include <mutex>
#include <strings.h>

namespace {

// In bytes. It is both the length the exchange secret must have and the length asked for when a
// symmetric key is generated.
constexpr int kSharedKeySize = 32;

// One of the two process-wide work buffers with the lock that keeps it to one call at a time.
struct WorkBuffer {
    // Encoding and decoding each have their own buffer and lock, so one of each can run at the
    // same time, but not two of a kind.
    std::mutex lock;
    unsigned char bytes[RyxKey::kBufferSize];
};

WorkBuffer &encodeBuffer()
{
    static WorkBuffer buffer;
    return buffer;
}

WorkBuffer &decodeBuffer()
{
    static WorkBuffer buffer;
    return buffer;
}

// Runs the key's fast operation into the buffer and copies the result out. `wipe` clears the
// buffer again afterwards, for results that are secrets.
void runInBuffer(ryx_enc_callback_dataop_na_t operation, ryx_enc_key_t *key, WorkBuffer &buffer,
                 const QByteArray &in, QByteArray &out, bool wipe)
{
    // Held until the result has been copied out; released earlier, another call could overwrite
    // the bytes.
    std::lock_guard<std::mutex> guard(buffer.lock);
    memset(buffer.bytes, 0, sizeof(buffer.bytes));
    size_t n = 0;
    if (operation)
        n = operation(key, in.constData(), static_cast<size_t>(in.size()), buffer.bytes, sizeof(buffer.bytes));
    // Catches a failure returned as a negative number, which becomes huge as size_t; without this
    // the copy would read past the buffer. A failed or absent operation therefore leaves out
    // empty.
    if (n > sizeof(buffer.bytes))
        n = 0;
    out = QByteArray(reinterpret_cast<const char *>(buffer.bytes), static_cast<int>(n));
    // Unlike a plain memset, explicit_bzero is not dropped by the optimiser as a write nobody
    // reads.
    if (wipe)
        explicit_bzero(buffer.bytes, n);
}

} // namespace

// Uses the text's local 8-bit form as key material, without a seed. Non-ASCII text can give other
// bytes, and so another key, under a different locale.
RyxKey::RyxKey(ryx_enc_key_type type, const QString &text)
    : RyxKey(type, text.toLocal8Bit(), QByteArray())
{
}

// An empty QByteArray still has a non-null constData(), so nullptr is passed explicitly to mean no
// input. Generation may return null, which encode() and decode() check for.
RyxKey::RyxKey(ryx_enc_key_type type, const QByteArray &kex, const QByteArray &seed)
    : m_key(ryx_enc_key_new_generate(type, kex.isEmpty() ? nullptr : kex.constData(), static_cast<size_t>(kex.size()),
                                     seed.isEmpty() ? nullptr : seed.constData(), static_cast<size_t>(seed.size()),
                                     kSharedKeySize))
{
}

// Works on a duplicate: the caller keeps its own handle, and each side deletes only what it owns.
RyxKey::RyxKey(ryx_enc_key_t *key)
    : m_key(key ? ryx_enc_key_dup(key) : nullptr)
{
}

RyxKey::~RyxKey()
{
    if (m_key)
        ryx_enc_key_delete(m_key);
}

void RyxKey::encode(const QByteArray &in, QByteArray &out)
{
    // Without a key, out is left untouched, whereas a failed operation empties it.
    if (!m_key) {
        qCritical() << "Encoding error, key is null";
        return;
    }
    runInBuffer(m_key->encrypt_fast, m_key, encodeBuffer(), in, out, false);
}

void RyxKey::decode(const QByteArray &in, QByteArray &out)
{
    if (!m_key) {
        qCritical() << "Encoding error, key is null";
        return;
    }
    // The result is plaintext, so the shared buffer is wiped after the copy; encode() passes false
    // because its result is ciphertext.
    runInBuffer(m_key->decrypt_fast, m_key, decodeBuffer(), in, out, true);
}

RyxKeyMsrln::~RyxKeyMsrln()
{
    replaceExchangeKey(nullptr);
    delete m_sessionKey;
}

// Takes ownership of key and deletes the previous one; nullptr just clears it.
void RyxKeyMsrln::replaceExchangeKey(ryx_enc_key_t *key)
{
    if (m_exchangeKey)
        ryx_enc_key_delete(m_exchangeKey);
    m_exchangeKey = key;
}

QByteArray RyxKeyMsrln::generateAliceMessage()
{
    // Discards any exchange in progress, so a reply must belong to the latest message made here.
    // An existing session key stays usable until a new one is made.
    replaceExchangeKey(ryx_enc_key_new_generate(RYX_ENC_KEY_TYPE_MSRLN, nullptr, 0, nullptr, 0, 0));
    if (!m_exchangeKey || !m_exchangeKey->public_key)
        return {};
    return QByteArray(static_cast<const char *>(m_exchangeKey->public_key),
                      static_cast<int>(m_exchangeKey->public_key_size));
}

QByteArray RyxKeyMsrln::generateBobMessage(QByteArray aliceMessage)
{
    // Starts from an empty key, not a generated pair: the call below fills public_key with the
    // reply, and makeSessionKey() later takes the secret from private_key of this same object.
    replaceExchangeKey(ryx_enc_key_new(RYX_ENC_KEY_TYPE_MSRLN));
    if (!m_exchangeKey || !m_exchangeKey->gen_bob_shared_key)
        return {};
    const size_t n = m_exchangeKey->gen_bob_shared_key(m_exchangeKey, aliceMessage.constData(),
                                                       static_cast<size_t>(aliceMessage.size()),
                                                       &m_exchangeKey->public_key);
    if (!n || !m_exchangeKey->public_key)
        return {};
    // The length is known only from the return value, so it is recorded here beside the pointer.
    m_exchangeKey->public_key_size = n;
    return QByteArray(static_cast<const char *>(m_exchangeKey->public_key), static_cast<int>(n));
}

bool RyxKeyMsrln::generateAliceSharedKey(const QByteArray &bobMessage)
{
    if (!m_exchangeKey || !m_exchangeKey->gen_alice_shared_key)
        return false;
    const size_t n = m_exchangeKey->gen_alice_shared_key(m_exchangeKey, m_exchangeKey->private_key,
                                                         static_cast<size_t>(bobMessage.size()),
                                                         reinterpret_cast<const uint8_t *>(bobMessage.constData()));
    // Both the returned length and the recorded one must be 32, since makeSessionKey() copies that
    // many bytes from private_key.
    return n == kSharedKeySize && m_exchangeKey->private_key_size == kSharedKeySize;
}

bool RyxKeyMsrln::makeSessionKey(const QByteArray &seed)
{
    // The old key goes first, so after a failure encode() and decode() refuse to work instead of
    // carrying on with a stale key.
    delete m_sessionKey;
    m_sessionKey = nullptr;
    if (!m_exchangeKey || !m_exchangeKey->private_key || m_exchangeKey->private_key_size != kSharedKeySize)
        return false;
    const QByteArray secret(static_cast<const char *>(m_exchangeKey->private_key), kSharedKeySize);
    m_sessionKey = new RyxKey(RYX_ENC_KEY_TYPE_SALSA2012, secret, seed);
    return !m_sessionKey->isNull();
}

bool RyxKeyMsrln::generateSessionKey(const QByteArray &bobMessage, const QByteArray &seed)
{
    if (!generateAliceSharedKey(bobMessage)) {
        // makeSessionKey() is not reached on this path, so the stale session key has to be dropped
        // here.
        delete m_sessionKey;
        m_sessionKey = nullptr;
        return false;
    }
    return makeSessionKey(seed);
}

// Needs no message: generateBobMessage() must have run before, leaving the secret in the exchange
// key.
bool RyxKeyMsrln::generateResponderSessionKey(const QByteArray &seed)
{
    return makeSessionKey(seed);
}

void RyxKeyMsrln::encode(const QByteArray &in, QByteArray &out)
{
    if (!m_sessionKey) {
        qCritical() << "[RyxKeyMsrln] No session key";
        return;
    }
    m_sessionKey->encode(in, out);
}

void RyxKeyMsrln::decode(const QByteArray &in, QByteArray &out)
{
    if (!m_sessionKey) {
        qCritical() << "[RyxKeyMsrln] No session key";
        return;
    }
    m_sessionKey->decode(in, out);
}

RyxCrypt::RyxCrypt()
    : m_exchange(new RyxKeyMsrln)
{
}

// Duplicates the underlying handles instead of sharing pointers, because each object deletes its
// own keys in its destructor.
RyxCrypt::RyxCrypt(const RyxCrypt &other)
    : m_exchange(new RyxKeyMsrln)
{
    if (other.m_exchange->m_exchangeKey)
        m_exchange->m_exchangeKey = ryx_enc_key_dup(other.m_exchange->m_exchangeKey);
    if (other.m_exchange->m_sessionKey && other.m_exchange->m_sessionKey->key())
        m_exchange->m_sessionKey = new RyxKey(other.m_exchange->m_sessionKey->key());
}

RyxCrypt::~RyxCrypt()
{
    delete m_exchange;
    delete m_roleKey;
}

// The exchange role leads to RyxKeyMsrln, which encrypts with its session key. Any other role
// gives m_roleKey, which may be null, so callers check the result.
RyxKeyAbstract *RyxCrypt::roleToKey(KeyRole role) const
{
    if (role == KeyRoleExchange)
        return m_exchange;
    return m_roleKey;
}

void RyxCrypt::encode(QByteArray &in, QByteArray &out, KeyRole role) const
{
    if (RyxKeyAbstract *key = roleToKey(role))
        key->encode(in, out);
    else
        qCritical() << "[RyxCrypt] Error! No key for role! [" << int(role) << "]";
}

void RyxCrypt::decode(QByteArray &in, QByteArray &out, KeyRole role) const
{
    if (RyxKeyAbstract *key = roleToKey(role))
        key->decode(in, out);
    else
        qCritical() << "[RyxCrypt] Error! No key for role! [" << int(role) << "]";
}

void RyxCrypt::initKey(ryx_enc_key_type type, QString &text, KeyRole role)
{
    // Only the symmetric key can be set from text; for another role the present key is kept.
    if (role != KeyRoleSymmetric) {
        qCritical() << "Wrong key role " << int(role);
        return;
    }
    delete m_roleKey;
    m_roleKey = new RyxKey(type, text);
}

QByteArray RyxCrypt::generateAliceMessage()
{
    return m_exchange->generateAliceMessage();
}

bool RyxCrypt::generateSharedSessionKey(const QByteArray &bobMessage, const QByteArray &seed)
{
    return m_exchange->generateSessionKey(bobMessage, seed);
}

QString RyxCrypt::getRandomString(int count)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString text;
    text.reserve(qMax(count, 0));
    // 62 is 26 capitals, 26 small letters and 10 digits, so bounded() gives 0 to 61 and never
    // reaches the terminating zero. A count of zero or less gives an empty string.
    for (int i = 0; i < count; i++)
        text.append(QLatin1Char(kAlphabet[QRandomGenerator::system()->bounded(62)]));
    return text;
}
