#pragma once

#include "ryx_enc_key.h"

#include <QByteArray>
#include <QString>

// Qt-side wrappers around one key object of the cryptography framework.

class RyxKeyAbstract
{
public:
    virtual ~RyxKeyAbstract() = default;
    virtual void encode(const QByteArray &in, QByteArray &out) = 0;
    virtual void decode(const QByteArray &in, QByteArray &out) = 0;
    virtual void init(const QString &text) { Q_UNUSED(text) }
};

// One key of any type. Encoding and decoding work in two process-wide 512 KiB buffers, each
// taken under its own lock, cleared before every call (and the decode buffer, which holds
// plaintext, also after it).
class RyxKey : public RyxKeyAbstract
{
public:
    static constexpr int kBufferSize = 524288;

    RyxKey() = default;
    RyxKey(ryx_enc_key_type type, const QString &text);
    RyxKey(ryx_enc_key_type type, const QByteArray &kex, const QByteArray &seed);
    explicit RyxKey(ryx_enc_key_t *key);
    ~RyxKey() override;
    RyxKey(const RyxKey &) = delete;
    RyxKey &operator=(const RyxKey &) = delete;

    void encode(const QByteArray &in, QByteArray &out) override;
    void decode(const QByteArray &in, QByteArray &out) override;

    bool isNull() const { return !m_key; }
    ryx_enc_key_t *key() const { return m_key; }

private:
    ryx_enc_key_t *m_key = nullptr;
};

// The MSRLN exchange and the SALSA2012 session key agreed by it.
class RyxKeyMsrln : public RyxKeyAbstract
{
public:
    RyxKeyMsrln() = default;
    ~RyxKeyMsrln() override;
    RyxKeyMsrln(const RyxKeyMsrln &) = delete;
    RyxKeyMsrln &operator=(const RyxKeyMsrln &) = delete;

    // Initiator: a new exchange key; its 1824-byte message.
    QByteArray generateAliceMessage();
    // Responder: a new exchange key answering the initiator's message; the 2048-byte reply,
    // empty when the step fails.
    QByteArray generateBobMessage(QByteArray aliceMessage);
    // Initiator: the shared secret from the reply; false unless a 32-byte secret results.
    bool generateAliceSharedKey(const QByteArray &bobMessage);
    // Initiator: the shared secret, then the session key from it and the seed.
    bool generateSessionKey(const QByteArray &bobMessage, const QByteArray &seed);
    // Responder: the session key from the secret of generateBobMessage and the seed.
    bool generateResponderSessionKey(const QByteArray &seed);

    // Forward to the session key; without one, a critical line and `out` untouched.
    void encode(const QByteArray &in, QByteArray &out) override;
    void decode(const QByteArray &in, QByteArray &out) override;
    void init(const QString &) override {}

    ryx_enc_key_t *exchangeKey() const { return m_exchangeKey; }
    RyxKey *sessionKey() const { return m_sessionKey; }

private:
    friend class RyxCrypt;
    void replaceExchangeKey(ryx_enc_key_t *key);
    bool makeSessionKey(const QByteArray &seed);

    ryx_enc_key_t *m_exchangeKey = nullptr;
    RyxKey *m_sessionKey = nullptr;
};

// An exchange wrapper (role 1) beside a symmetric key (role 2).
class RyxCrypt
{
public:
    enum KeyRole { KeyRoleExchange = 1, KeyRoleSymmetric = 2 };

    RyxCrypt();
    RyxCrypt(const RyxCrypt &other);
    RyxCrypt &operator=(const RyxCrypt &) = delete;
    ~RyxCrypt();

    RyxKeyAbstract *roleToKey(KeyRole role) const;
    void encode(QByteArray &in, QByteArray &out, KeyRole role) const;
    void decode(QByteArray &in, QByteArray &out, KeyRole role) const;
    void initKey(ryx_enc_key_type type, QString &text, KeyRole role);
    QByteArray generateAliceMessage();
    bool generateSharedSessionKey(const QByteArray &bobMessage, const QByteArray &seed);

    // count characters drawn uniformly from A-Z, a-z and 0-9 by the system's secure source.
    static QString getRandomString(int count);

private:
    RyxKeyAbstract *m_roleKey = nullptr;
    RyxKeyMsrln *m_exchange = nullptr;
};
