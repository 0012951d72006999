// Key-exchange key types (KYBER, NEWHOPE_CPA_KEM, MSRLN) through their exchange slots, and the
// SALSA2012 session cipher against the published keystream vectors and libsodium itself.
#include "crypto_test_util.h"
#include "kem_kat.h"
#include "kex/ryx_enc_msrln.h"
#include "kex/ryx_enc_newhope.h"
#include "kex/ryx_enc_salsa2012.h"
#include "log_capture.h"
#include "ryx_enc_key.h"
#include "ryx_rand_seam.h"

#include <openssl/evp.h>
#include <sodium/crypto_stream_salsa2012.h>

#include <gtest/gtest.h>

#include <cstring>

using namespace ryx_test;

namespace {

// A null pointer gives an empty result whatever n says, so a missing key part compares equal to an
// empty one. The bytes are copied, so a value read here can still be compared after a later step
// has replaced or freed the key's buffer.
Bytes keyBytes(const void *p, size_t n) { return p ? Bytes((const uint8_t *)p, (const uint8_t *)p + n) : Bytes(); }
Bytes privateOf(const ryx_enc_key_t *k) { return keyBytes(k->private_key, k->private_key_size); }
Bytes publicOf(const ryx_enc_key_t *k) { return keyBytes(k->public_key, k->public_key_size); }
// For the two KEM types this part is the decapsulation key: kemThroughKeys reports it as the
// secret key of a KAT entry, while private_key receives the shared secret.
Bytes inheritorOf(const ryx_enc_key_t *k) { return keyBytes(k->inheritor, k->inheritor_size); }

Bytes serialized(ryx_enc_key_t *key)
{
    // The length comes back through n, and the buffer is handed on to takeBuffer, so callers
    // compare plain values and have nothing to free.
    size_t n = 0;
    uint8_t *p = ryx_enc_key_serialize(key, &n);
    return takeBuffer(p, n);
}

// No seed material is passed, so the key pair depends on the random source alone. A failed draw
// gives a null pointer, which callers check before using the key.
KeyPtr generated(ryx_enc_key_type type) { return KeyPtr(ryx_enc_key_new_generate(type, nullptr, 0, nullptr, 0, 0)); }

struct Kex
{
    // The sizes are what the two slots returned, the byte strings what the keys hold afterwards.
    // Keeping both lets a test catch a slot that reports 32 but stores something else, or the
    // reverse.
    Bytes reply, alice, bob;
    size_t reply_size = 0, alice_size = 0;
};

// Responder answers the initiator's public key; the initiator finishes with the reply.
Kex exchange(ryx_enc_key_t *alice, ryx_enc_key_t *bob)
{
    Kex x;
    // The responder's slot takes over a buffer the out pointer already holds, so it has to start
    // as null and not uninitialised.
    void *reply = nullptr;
    x.reply_size = bob->gen_bob_shared_key(bob, alice->public_key, alice->public_key_size, &reply);
    x.reply = takeBuffer(reply, x.reply_size);
    // With no reply the initiator's step is skipped: alice_size stays 0 and x.alice is her private
    // key as it was before the call.
    if (x.reply_size)
        x.alice_size = alice->gen_alice_shared_key(alice, alice->private_key, x.reply.size(), x.reply.data());
    // The slots return only a size; the agreed secret itself is written to each key's private_key.
    // Both keys are therefore changed by an exchange, and for MSRLN the initiator's long secret is
    // replaced by the 32-byte result.
    x.alice = privateOf(alice);
    x.bob = privateOf(bob);
    return x;
}

struct KexType
{
    // The sizes are those of the initiator's public key and of the responder's reply. Tests also
    // subtract one from them to get the longest message that has to be refused.
    ryx_enc_key_type type;
    size_t public_size, reply_size;
};
// Order matters: KemFinalStepChecksTheSecretKeySize takes entries 0 and 1 as the two KEMs. NewHope
// and MSRLN share the public size 1824 but differ in the reply, 2176 against 2048.
const KexType kKexTypes[] = {
    {RYX_ENC_KEY_TYPE_KYBER, 800, 768},
    {RYX_ENC_KEY_TYPE_NEWHOPE_CPA_KEM, 1824, 2176},
    {RYX_ENC_KEY_TYPE_MSRLN, 1824, 2048},
};

// One KAT entry through the key type: generation, the responder's and the initiator's slot.
KemRun kemThroughKeys(ryx_enc_key_type type)
{
    KemRun r;
    // Generation comes first and encapsulation later, inside exchange(). Both draw random bytes,
    // so swapping them would change which bytes each one receives and the results would no longer
    // match the vectors.
    KeyPtr alice = generated(type);
    KeyPtr bob(ryx_enc_key_new(type));
    if (!alice || !bob)
        return r;
    // Both halves of the key pair are copied before the exchange, because NewHope drops the
    // inheritor in the initiator's step and r.sk would then be empty.
    r.pk = publicOf(alice.get());
    r.sk = inheritorOf(alice.get());
    Kex x = exchange(alice.get(), bob.get());
    r.ct = x.reply;
    r.ss = x.bob;
    r.ss_dec = x.alice;
    // A failed responder gives reply size 0 and an empty ciphertext, so the first comparison holds
    // even then. It is the 32 from the initiator's step, which is skipped in that case, that turns
    // ok false.
    r.ok = x.reply_size == r.ct.size() && x.alice_size == 32;
    return r;
}

// randombytes() answers with the given bytes, repeated.
class FixedRandomSource
{
public:
    // The source is registered with this object's address, so the object has to stay where it is
    // and outlive each draw. The bytes are stored before the registration, and they must not be
    // empty because s_fill takes the index modulo their count.
    explicit FixedRandomSource(Bytes bytes) : m_bytes(std::move(bytes)) { ryx_random_set_source(s_fill, this); }
    // Unregistering here keeps later draws from calling back into a destroyed object.
    ~FixedRandomSource() { ryx_random_set_source(nullptr, nullptr); }

private:
    static int s_fill(void *buffer, size_t size, void *arg)
    {
        const Bytes &b = static_cast<FixedRandomSource *>(arg)->m_bytes;
        // With 8 stored bytes a request for 8 gets them exactly, and a request for 20 gets them
        // twice followed by the first four, since 16 % 8 is 0 again.
        for (size_t i = 0; i < size; i++)
            static_cast<uint8_t *>(buffer)[i] = b[i % b.size()];
        return 0;
    }
    Bytes m_bytes;
};

KeyPtr salsaKey(const Bytes &raw)
{
    // The raw bytes are loaded as the cipher key directly. ryx_enc_key_new_generate would hash
    // them with SHA3-256 first, and the published vectors could not be used.
    KeyPtr key(ryx_enc_key_new(RYX_ENC_KEY_TYPE_SALSA2012));
    // EXPECT and not ASSERT, because the fatal gtest macros need a function that returns void.
    EXPECT_EQ(ryx_enc_key_deserialize_priv_key(key.get(), raw.data(), raw.size()), 0);
    return key;
}

} // namespace

TEST(RyxEncKex, KyberKatThroughTheKeyType)
{
    // The lambda ignores its entry: kemThroughKeys takes nothing but the type, so a run can match
    // an entry only through the random bytes that the key slots draw.
    expectKemKats("kyber512-r3/PQCkemKAT_1632.rsp", 100,
                  [](const KemKat &) { return kemThroughKeys(RYX_ENC_KEY_TYPE_KYBER); });
}

// The key type uses the NIST round-2 revision of the scheme.
TEST(RyxEncKex, NewHopeKatThroughTheKeyType)
{
    expectKemKats("newhope1024-cpa-kem/round1-round2/PQCkemKAT_1792.rsp", 100,
                  [](const KemKat &) { return kemThroughKeys(RYX_ENC_KEY_TYPE_NEWHOPE_CPA_KEM); });
}

TEST(RyxEncKex, BothSidesHoldTheSameSecret)
{
    for (const auto &t : kKexTypes) {
        SCOPED_TRACE(ryx_enc_get_type_name(t.type));
        // Only the initiator gets a key pair. The responder starts as a bare key object and fills
        // in its private_key while answering.
        KeyPtr alice = generated(t.type), bob(ryx_enc_key_new(t.type));
        ASSERT_TRUE(alice && bob);
        EXPECT_EQ(alice->public_key_size, t.public_size);
        Kex x = exchange(alice.get(), bob.get());
        EXPECT_EQ(x.reply_size, t.reply_size);
        EXPECT_EQ(x.alice_size, 32u);
        // The returned size and the stored size are checked separately; the responder's length
        // then follows from the equality below.
        EXPECT_EQ(x.alice.size(), 32u);
        EXPECT_EQ(x.alice, x.bob);
        EXPECT_EQ(alice->public_key_size, t.public_size) << "public key kept";
    }
}

// A NewHope CPA secret key serves one decapsulation: after the initiator's step it is gone
// (wiped and freed) and a second decapsulation fails; Kyber's CCA secret key is kept.
TEST(RyxEncKex, NewHopeSecretKeyIsGoneAfterTheFinalStep)
{
    struct Row {
        ryx_enc_key_type type;
        bool kept;
    };
    // The flag kept serves twice: it tells whether the inheritor survives the first decapsulation,
    // and whether the second one returns 32 or 0.
    for (const Row &r : {Row{RYX_ENC_KEY_TYPE_NEWHOPE_CPA_KEM, false}, Row{RYX_ENC_KEY_TYPE_KYBER, true}}) {
        SCOPED_TRACE(ryx_enc_get_type_name(r.type));
        KeyPtr alice = generated(r.type), bob(ryx_enc_key_new(r.type));
        ASSERT_TRUE(alice && bob);
        Kex x = exchange(alice.get(), bob.get());
        ASSERT_EQ(x.alice_size, 32u);
        EXPECT_EQ(alice->inheritor != nullptr, r.kept);
        // Pointer and size have to change together. A null part with a stale size would mislead
        // code that trusts the size, such as serialisation.
        EXPECT_EQ(alice->inheritor_size != 0, r.kept);
        LogCapture log;
        EXPECT_EQ(alice->gen_alice_shared_key(alice.get(), alice->private_key, x.reply.size(), x.reply.data()),
                  r.kept ? 32u : 0u);
        // This holds for both rows by different routes: Kyber decapsulates the same reply to the
        // same secret again, while NewHope's refused call leaves the first result in private_key.
        EXPECT_EQ(privateOf(alice.get()), x.bob);
    }
}

// Sizes below what each step reads are refused with the sanity message, and a failed step
// leaves the key's previous secret in place.
TEST(RyxEncKex, ShortMessagesAreRefused)
{
    for (const auto &t : kKexTypes) {
        SCOPED_TRACE(ryx_enc_get_type_name(t.type));
        KeyPtr alice = generated(t.type), bob(ryx_enc_key_new(t.type));
        // A completed exchange gives both keys a known secret, so the last two checks can tell an
        // untouched key from an overwritten one.
        Kex first = exchange(alice.get(), bob.get());
        ASSERT_EQ(first.alice, first.bob);
        // 4096 bytes is more than the largest size used here, 2176, so each refusal is caused by
        // the size or pointer passed and not by the length of the real buffer.
        Bytes big(4096, 0x11);
        void *reply = nullptr;
        LogCapture log;
        // One byte short means 799 for Kyber and 1823 for the other two.
        EXPECT_EQ(bob->gen_bob_shared_key(bob.get(), big.data(), t.public_size - 1, &reply), 0u);
        EXPECT_EQ(reply, nullptr);
        EXPECT_EQ(bob->gen_bob_shared_key(bob.get(), nullptr, t.public_size, &reply), 0u);
        EXPECT_EQ(bob->gen_bob_shared_key(bob.get(), big.data(), t.public_size, nullptr), 0u);
        EXPECT_EQ(alice->gen_alice_shared_key(alice.get(), alice->private_key, t.reply_size - 1, big.data()), 0u);
        EXPECT_EQ(alice->gen_alice_shared_key(alice.get(), alice->private_key, t.reply_size, nullptr), 0u);
        // Three responder calls and two initiator calls give five warnings. The capture starts
        // after the good exchange, so nothing from that is counted.
        EXPECT_EQ(log.lines(QStringLiteral("WRN")).filter(QStringLiteral("] Sanity check error")).size(), 5);
        EXPECT_EQ(privateOf(bob.get()), first.bob);
        EXPECT_EQ(privateOf(alice.get()), first.alice);
    }
}

// A reply buffer the out pointer already holds is kept by a failed responder step (it is
// written to afterwards, which AddressSanitizer checks) and freed by a successful one
// (LeakSanitizer reports it otherwise); the new reply finishes the exchange.
TEST(RyxEncKex, ResponderStepReplacesAHeldReplyBuffer)
{
    for (const auto &t : kKexTypes) {
        SCOPED_TRACE(ryx_enc_get_type_name(t.type));
        KeyPtr alice = generated(t.type), bob(ryx_enc_key_new(t.type));
        ASSERT_TRUE(alice && bob);
        // The buffer comes from malloc because the successful step below frees it. At 8 bytes it
        // is far smaller than the shortest reply, 768, so the answer cannot simply be written into
        // it.
        void *reply = malloc(8);
        ASSERT_TRUE(reply);
        void *const held = reply;
        {
            LogCapture log;
            EXPECT_EQ(bob->gen_bob_shared_key(bob.get(), alice->public_key, t.public_size - 1, &reply), 0u);
        }
        // This has to stop the test on failure, because the next line writes through the pointer.
        // The comparison with held is made only here, while the old buffer is still alive.
        ASSERT_EQ(reply, held);
        memset(reply, 0x5A, 8);
        // The same responder key is used again after its refusal, which shows that a failed step
        // does not spoil the key for a correct message.
        ASSERT_EQ(bob->gen_bob_shared_key(bob.get(), alice->public_key, t.public_size, &reply), t.reply_size);
        const Bytes answer = takeBuffer(reply, t.reply_size);
        EXPECT_EQ(alice->gen_alice_shared_key(alice.get(), alice->private_key, answer.size(), answer.data()), 32u);
        EXPECT_EQ(privateOf(alice.get()), privateOf(bob.get()));
    }
}

TEST(RyxEncKex, MsrlnMessageMustBeExactAndReplyAtLeastItsSize)
{
    KeyPtr alice = generated(RYX_ENC_KEY_TYPE_MSRLN);
    ASSERT_TRUE(alice);
    Bytes msg = publicOf(alice.get());
    // The extra byte makes the buffer 1825 long, so the sizes 1823, 1824 and 1825 used below all
    // lie inside it.
    msg.push_back(0);
    for (size_t size : {size_t(1823), size_t(1825)}) {
        // A new responder for each size keeps one refusal from influencing the next.
        KeyPtr bob(ryx_enc_key_new(RYX_ENC_KEY_TYPE_MSRLN));
        void *reply = nullptr;
        LogCapture log;
        EXPECT_EQ(bob->gen_bob_shared_key(bob.get(), msg.data(), size, &reply), 0u) << size;
        EXPECT_TRUE(log.lines().last().endsWith(QStringLiteral("] Sanity check error")));
    }
    KeyPtr bob(ryx_enc_key_new(RYX_ENC_KEY_TYPE_MSRLN));
    void *reply = nullptr;
    // The first 1824 bytes are the unmodified public key, so the same buffer that was refused
    // twice is accepted at its exact size.
    ASSERT_EQ(bob->gen_bob_shared_key(bob.get(), msg.data(), 1824, &reply), 2048u);
    Bytes longer = takeBuffer(reply, 2048);
    // One byte short of the reply is refused before anything is read (the initiator's
    // secret buffer is still whole here); one byte more is enough.
    const Bytes shorter(longer.begin(), longer.end() - 1), secretBefore = privateOf(alice.get());
    {
        LogCapture log;
        EXPECT_EQ(alice->gen_alice_shared_key(alice.get(), alice->private_key, shorter.size(), shorter.data()), 0u);
        EXPECT_TRUE(log.lines().last().endsWith(QStringLiteral("] Sanity check error")));
        EXPECT_EQ(privateOf(alice.get()), secretBefore);
    }
    // The reply is now 2049 bytes. Equal secrets at the end show that the trailing byte is ignored
    // and not mixed into the result.
    longer.push_back(0xAB);
    EXPECT_EQ(alice->gen_alice_shared_key(alice.get(), alice->private_key, longer.size(), longer.data()), 32u);
    EXPECT_EQ(privateOf(alice.get()), privateOf(bob.get()));
}

// A copied initiator key carries its whole secret and finishes the exchange; a key holding
// only 32 bytes of it, or a secret that is not the key's own, is refused rather than read.
TEST(RyxEncKex, MsrlnFinalStepReadsOnlyAFullSecret)
{
    KeyPtr alice = generated(RYX_ENC_KEY_TYPE_MSRLN);
    // The exchange runs on the copy because the final step replaces the secret in the key it is
    // given. The original still holds all 7296 bytes for the foreign-secret check further down.
    KeyPtr copy(ryx_enc_key_dup(alice.get()));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->private_key_size, 7296u);
    KeyPtr bob(ryx_enc_key_new(RYX_ENC_KEY_TYPE_MSRLN));
    Kex x = exchange(copy.get(), bob.get());
    EXPECT_EQ(x.alice_size, 32u);
    EXPECT_EQ(x.alice, x.bob);

    KeyPtr shortened(ryx_enc_key_new(RYX_ENC_KEY_TYPE_MSRLN));
    // The 32 bytes are a true prefix of the secret and the public key is the matching one, so the
    // length is the one thing wrong with this key. It is also the length that a finished exchange
    // leaves in private_key.
    const Bytes secret32 = keyBytes(alice->private_key, 32), pub = publicOf(alice.get());
    ASSERT_EQ(ryx_enc_key_deserialize_priv_key(shortened.get(), secret32.data(), 32), 0);
    ASSERT_EQ(ryx_enc_key_deserialize_pub_key(shortened.get(), pub.data(), pub.size()), 0);
    // This buffer has the full 7296 bytes, but the slot receives a bare pointer without a length.
    // It can vouch only for the size of the key's own buffer, so another address is turned down.
    Bytes other(7296, 0);
    LogCapture log;
    EXPECT_EQ(shortened->gen_alice_shared_key(shortened.get(), shortened->private_key, x.reply.size(), x.reply.data()),
              0u);
    EXPECT_EQ(alice->gen_alice_shared_key(alice.get(), other.data(), x.reply.size(), x.reply.data()), 0u);
    EXPECT_EQ(log.lines(QStringLiteral("WRN")).filter(QStringLiteral("] Sanity check error")).size(), 2);
    EXPECT_EQ(privateOf(shortened.get()), secret32);
}

// A key-encapsulation key loaded from bytes is checked before its secret key is used.
TEST(RyxEncKex, KemFinalStepChecksTheSecretKeySize)
{
    // MSRLN is left out because it keeps its secret in private_key and has no inheritor to
    // shorten.
    for (const auto &t : {kKexTypes[0], kKexTypes[1]}) {
        SCOPED_TRACE(ryx_enc_get_type_name(t.type));
        KeyPtr alice = generated(t.type), bob(ryx_enc_key_new(t.type));
        Bytes blob = serialized(alice.get());
        ASSERT_GT(blob.size(), 44u);
        // Drop the last inheritor byte and fix the header's inheritor size and total.
        blob.pop_back();
        // The inheritor is the last part of the blob, so lowering its size and the total by one
        // each keeps the header consistent: 44 plus the three part sizes still equals the total.
        const uint64_t total = blob.size(), inheritor = alice->inheritor_size - 1;
        // The total is at offset 0 and the inheritor size at offset 24. The values are copied in
        // host byte order, which matches the little-endian header on a little-endian machine.
        memcpy(blob.data(), &total, 8);
        memcpy(blob.data() + 24, &inheritor, 8);
        KeyPtr loaded(ryx_enc_key_deserialize(blob.data(), blob.size()));
        // Loading succeeds although the inheritor is one byte short, so the size has to be checked
        // again at the point of use.
        ASSERT_TRUE(loaded);
        void *reply = nullptr;
        // The public part was not touched, so the reply is a proper ciphertext and the refusal
        // below can be put down to the secret key.
        size_t n = bob->gen_bob_shared_key(bob.get(), loaded->public_key, loaded->public_key_size, &reply);
        Bytes ct = takeBuffer(reply, n);
        ASSERT_EQ(n, t.reply_size);
        LogCapture log;
        // Null is passed for the secret argument because the KEM types read their key from the
        // inheritor; the whole copy below succeeds with the same null.
        EXPECT_EQ(loaded->gen_alice_shared_key(loaded.get(), nullptr, ct.size(), ct.data()), 0u);
        EXPECT_TRUE(log.lines().last().endsWith(QStringLiteral("] Sanity check error")));
        // The counterpart run: a copy of the untouched key accepts the very ciphertext that the
        // shortened key refused.
        KeyPtr whole(ryx_enc_key_dup(alice.get()));
        EXPECT_EQ(whole->gen_alice_shared_key(whole.get(), nullptr, ct.size(), ct.data()), 32u);
        EXPECT_EQ(privateOf(whole.get()), privateOf(bob.get()));
    }
}

TEST(RyxEncKex, RandomSourceFailureFailsEveryStep)
{
    for (const auto &t : kKexTypes) {
        SCOPED_TRACE(ryx_enc_get_type_name(t.type));
        // The initiator needs a working random source to get its key pair, so both keys are made
        // before the failing source is installed.
        KeyPtr alice = generated(t.type), bob(ryx_enc_key_new(t.type));
        ASSERT_TRUE(alice);
        FailingRandomSource fail(0);
        LogCapture log;
        EXPECT_EQ(generated(t.type), nullptr);
        void *reply = nullptr;
        EXPECT_EQ(bob->gen_bob_shared_key(bob.get(), alice->public_key, alice->public_key_size, &reply), 0u);
        EXPECT_EQ(reply, nullptr);
        // A failed responder step must leave neither a reply nor a partial secret behind.
        EXPECT_EQ(bob->private_key, nullptr);
        // Two operations fail, so at least two errors are expected; a lower bound leaves room for
        // a step that logs on more than one level.
        EXPECT_GE(log.lines(QStringLiteral("ERR")).size(), 2);
    }
}

// Serialised keys of the four types: a real key reads back to the same bytes; a blob with
// a part of the wrong size for the type, or whose length disagrees with its header, is refused.
TEST(RyxEncKex, SerialisedKeysReadBackAndTamperedOnesAreRefused)
{
    // The one-byte input is enough because the cipher key is a hash of it; the stored key is 32
    // bytes long all the same.
    KeyPtr salsa(ryx_enc_key_new_generate(RYX_ENC_KEY_TYPE_SALSA2012, "k", 1, nullptr, 0, 32));
    KeyPtr kyber = generated(RYX_ENC_KEY_TYPE_KYBER), newhope = generated(RYX_ENC_KEY_TYPE_NEWHOPE_CPA_KEM);
    KeyPtr msrln = generated(RYX_ENC_KEY_TYPE_MSRLN);
    for (ryx_enc_key_t *k : {salsa.get(), kyber.get(), newhope.get(), msrln.get()}) {
        SCOPED_TRACE(ryx_enc_get_type_name(k->type));
        const Bytes blob = serialized(k);
        KeyPtr back(ryx_enc_key_deserialize(blob.data(), blob.size()));
        ASSERT_TRUE(back);
        // Comparing whole blobs covers the header, including type and time, as well as the parts.
        EXPECT_EQ(serialized(back.get()), blob);
        Bytes cut(blob.begin(), blob.end() - 1), longer = blob;
        longer.push_back(0);
        LogCapture log;
        EXPECT_EQ(ryx_enc_key_deserialize(cut.data(), cut.size()), nullptr);
        EXPECT_EQ(ryx_enc_key_deserialize(longer.data(), longer.size()), nullptr);
    }
    // Header (sizes p, q, i) then parts, for types whose parts have fixed sizes.
    auto blobOf = [](ryx_enc_key_type type, size_t p, size_t q, size_t i) {
        // 32 bytes of sizes, 8 of time and 4 of type make the 44-byte header. A 32-byte salsa key
        // gives 76 bytes and the MSRLN initiator 44 + 7296 + 1824 = 9164.
        Bytes b(44 + p + q + i, 0x42);
        // The total always agrees with the part sizes, so a refusal of one of these blobs comes
        // from the rules of its type and not from a broken header.
        const uint64_t f[4] = {b.size(), p, q, i};
        memcpy(b.data(), f, sizeof f);
        const int64_t time = 0;
        const uint32_t t = uint32_t(type);
        memcpy(b.data() + 32, &time, 8);
        memcpy(b.data() + 40, &t, 4);
        return b;
    };
    const struct {
        const char *what;
        Bytes blob;
        bool loads;
    } cases[] = {
        {"salsa 32-byte key", blobOf(RYX_ENC_KEY_TYPE_SALSA2012, 32, 0, 0), true},
        {"salsa 16-byte key", blobOf(RYX_ENC_KEY_TYPE_SALSA2012, 16, 0, 0), false},
        {"salsa 33-byte key", blobOf(RYX_ENC_KEY_TYPE_SALSA2012, 33, 0, 0), false},
        {"salsa with a public part", blobOf(RYX_ENC_KEY_TYPE_SALSA2012, 32, 1, 0), false},
        {"salsa with an inheritor", blobOf(RYX_ENC_KEY_TYPE_SALSA2012, 32, 0, 16), false},
        {"msrln with an inheritor", blobOf(RYX_ENC_KEY_TYPE_MSRLN, 7296, 1824, 4), false},
        {"msrln initiator", blobOf(RYX_ENC_KEY_TYPE_MSRLN, 7296, 1824, 0), true},
    };
    for (const auto &c : cases) {
        LogCapture log;
        KeyPtr k(ryx_enc_key_deserialize(c.blob.data(), c.blob.size()));
        EXPECT_EQ(k != nullptr, c.loads) << c.what;
    }
}

// MSRLN handshake, then both sides derive SALSA2012 = SHA3-256(secret || seed) and talk.
TEST(RyxEncKex, MsrlnHandshakeGivesOneSessionKey)
{
    KeyPtr alice = generated(RYX_ENC_KEY_TYPE_MSRLN), bob(ryx_enc_key_new(RYX_ENC_KEY_TYPE_MSRLN));
    Kex x = exchange(alice.get(), bob.get());
    ASSERT_EQ(x.alice, x.bob);
    const Bytes seed = counting(16, 0x70);
    // Each side derives from its own copy of the secret with the same seed, so the message below
    // can be read only if both derivations agree.
    KeyPtr sa(ryx_enc_key_new_generate(RYX_ENC_KEY_TYPE_SALSA2012, x.alice.data(), 32, seed.data(), seed.size(), 32));
    KeyPtr sb(ryx_enc_key_new_generate(RYX_ENC_KEY_TYPE_SALSA2012, x.bob.data(), 32, seed.data(), seed.size(), 32));
    ASSERT_TRUE(sa && sb);
    const Bytes text = counting(100);
    void *ct = nullptr, *pt = nullptr;
    size_t n = sa->encrypt(sa.get(), text.data(), text.size(), &ct);
    // 108 is the 8-byte nonce followed by 100 bytes of ciphertext; decryption strips the nonce
    // again.
    ASSERT_EQ(n, 108u);
    ASSERT_EQ(sb->decrypt(sb.get(), ct, n, &pt), 100u);
    EXPECT_EQ(takeBuffer(pt, 100), text);
    free(ct);
}

TEST(RyxEncSalsa2012, KeystreamEqualsThePublishedVectors)
{
    // The offset is the position in the keystream at which the expected bytes begin. 65472 is 1023
    // blocks of 64 bytes, so the last case checks block 1024 and with it the block counter.
    const struct {
        const char *key, *iv, *stream;
        size_t offset;
    } cases[] = {
        {"8000000000000000000000000000000000000000000000000000000000000000", "0000000000000000", "afe411ed1c4e07e4", 0},
        {"0000000000000000000000000000000000000000000000000000000000000000", "8000000000000000", "172c5192cb6e645b", 0},
        {"0053A6F94C9FF24598EB3E91E4378ADD3083D6297CCF2275C81B6EC11467BA0D", "0D74DB42A91077DE",
         "52E20CF8775AE882F200C2999FE4BA31A7A18F1D5C9716191D123175E147BD4E"
         "8CA6ED166CE0FC8E65A5CA608420FC6544C9700A0F2138E8C1A286FB8C1FBFA0",
         0},
        {"0053A6F94C9FF24598EB3E91E4378ADD3083D6297CCF2275C81B6EC11467BA0D", "0D74DB42A91077DE",
         "8FBC9FE8691BD4F082B47F5405EDFBC16F4D5A12DDCB2D754E8A9998D0B21955"
         "7DFE2984F4A1D2DDA76B9596928CCE0556F50066CD599E44EF5C14B226683AEF",
         65472},
    };
    for (const auto &c : cases) {
        KeyPtr key = salsaKey(hexBytes(c.key));
        const Bytes iv = hexBytes(c.iv), want = hexBytes(c.stream);
        // Encrypting zeros yields the keystream itself, since the cipher XORs it with the text.
        // For the last case that takes 65472 + 64 = 65536 zero bytes.
        const Bytes zeros(c.offset + want.size(), 0);
        Bytes out(zeros.size() + 8);
        // encrypt_fast draws its nonce and has no parameter for it, so the vector's iv is supplied
        // through the random source for the length of this iteration.
        FixedRandomSource nonce(iv);
        ASSERT_EQ(key->encrypt_fast(key.get(), zeros.data(), zeros.size(), out.data(), out.size()), out.size());
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), iv);
        // The first 8 output bytes are the nonce, so stream position p is found at index 8 + p.
        EXPECT_EQ(toHex(out.data() + 8 + c.offset, want.size()), toHex(want)) << c.key;
    }
}

TEST(RyxEncSalsa2012, EqualsLibsodiumAndDecryptsBack)
{
    KeyPtr key = salsaKey(counting(32, 9));
    // Salsa20 works in 64-byte blocks: 63, 64 and 65 lie around one block, and 1000 is 15 blocks
    // plus 40 bytes.
    for (size_t n : {size_t(1), size_t(63), size_t(64), size_t(65), size_t(1000)}) {
        const Bytes text = counting(n, 3);
        void *ct = nullptr;
        ASSERT_EQ(key->encrypt(key.get(), text.data(), n, &ct), n + 8);
        Bytes c = takeBuffer(ct, n + 8), expect(n);
        // The nonce is random here, so libsodium is given the one found in the first 8 bytes of
        // the message, together with the raw key.
        crypto_stream_salsa2012_xor(expect.data(), text.data(), n, c.data(), (const uint8_t *)key->private_key);
        EXPECT_EQ(Bytes(c.begin() + 8, c.end()), expect) << n;
        Bytes back(n);
        EXPECT_EQ(key->decrypt_fast(key.get(), c.data(), c.size(), back.data(), back.size()), n);
        EXPECT_EQ(back, text);
    }
}

TEST(RyxEncSalsa2012, FreshNonceForEveryMessage)
{
    KeyPtr key = salsaKey(counting(32));
    const Bytes text = counting(40);
    void *a = nullptr, *b = nullptr, *pa = nullptr, *pb = nullptr;
    ASSERT_EQ(key->encrypt(key.get(), text.data(), 40, &a), 48u);
    ASSERT_EQ(key->encrypt(key.get(), text.data(), 40, &b), 48u);
    // Key and text are the same in both calls, so a difference can come only from the nonce. A
    // repeated nonce would repeat the keystream, and XORing two ciphertexts would then give the
    // XOR of their texts.
    EXPECT_NE(memcmp(a, b, 48), 0);
    EXPECT_EQ(key->decrypt(key.get(), a, 48, &pa), 40u);
    EXPECT_EQ(key->decrypt(key.get(), b, 48, &pb), 40u);
    EXPECT_EQ(takeBuffer(pa, 40), text);
    EXPECT_EQ(takeBuffer(pb, 40), text);
    free(a);
    free(b);
}

TEST(RyxEncSalsa2012, EmptyAndShortMessages)
{
    KeyPtr key = salsaKey(counting(32));
    uint8_t buf[16];
    // The fast slots accept an empty message: the output is the 8-byte nonce alone, and decrypting
    // it gives 0 bytes. The allocating slots below refuse the same input.
    EXPECT_EQ(key->encrypt_fast(key.get(), nullptr, 0, buf, 8), 8u);
    EXPECT_EQ(key->decrypt_fast(key.get(), buf, 8, buf + 8, 0), 0u);
    // The pointer starts non-null so that the check for null proves the slot cleared it. It points
    // at a stack array, so the slot must overwrite it without freeing it.
    void *out = &buf;
    EXPECT_EQ(key->encrypt(key.get(), buf, 0, &out), 0u);
    EXPECT_EQ(out, nullptr);
    const struct {
        size_t n;
        const char *line;
    } decs[] = {{0, "salsa2012 decryption ct with iv must be more than kBlockLen89 bytes"},
                {8, "salsa2012 decryption ct with iv must be more than kBlockLen89 bytes"}};
    for (const auto &d : decs) {
        LogCapture log;
        out = &buf;
        EXPECT_EQ(key->decrypt(key.get(), buf, d.n, &out), 0u);
        EXPECT_EQ(out, nullptr);
        EXPECT_GE(log.indexOf(QString::fromLatin1(d.line)), 0) << d.n;
    }
    // A new capture, so that the four errors counted below come from the calls after this line.
    LogCapture log;
    // Each call is one byte short: 7 bytes cannot hold the 8-byte nonce, 4 bytes of text need 12
    // of output but get 11, and 16 bytes of input hold 8 of text but get room for 7.
    EXPECT_EQ(key->decrypt_fast(key.get(), buf, 7, buf + 8, 8), 0u);
    EXPECT_EQ(key->encrypt_fast(key.get(), buf, 4, buf + 4, 11), 0u);
    EXPECT_EQ(key->decrypt_fast(key.get(), buf, 16, buf + 8, 7), 0u);
    EXPECT_EQ(ryx_enc_key_get_dec_size(RYX_ENC_KEY_TYPE_SALSA2012, 8), 0u);
    // One byte beyond the nonce is the smallest size accepted. This call and the next log nothing,
    // so the fourth error belongs to the size 8 above.
    EXPECT_EQ(ryx_enc_key_get_dec_size(RYX_ENC_KEY_TYPE_SALSA2012, 9), 1u);
    EXPECT_EQ(ryx_enc_key_get_enc_size(RYX_ENC_KEY_TYPE_SALSA2012, 5), 13u);
    const QStringList errors = log.lines(QStringLiteral("ERR"));
    ASSERT_EQ(errors.size(), 4);
    EXPECT_TRUE(errors[0].contains(QStringLiteral("fast_decryption ct with iv must be at least")));
    EXPECT_TRUE(errors[1].endsWith(QStringLiteral("salsa2012 fast_encryption too small buf_out_size")));
    EXPECT_TRUE(errors[2].endsWith(QStringLiteral("salsa2012 fast_decryption too small buf_out_size")));
    EXPECT_TRUE(errors[3].endsWith(QStringLiteral("size_in ct with iv must be more than kBlockLen89 bytes")));
}

TEST(RyxEncSalsa2012, NonceDrawFailureIsAnError)
{
    KeyPtr key = salsaKey(counting(32));
    // 12 bytes is exactly the text plus the nonce, so the output size cannot be the cause of the
    // failure.
    uint8_t in[4] = {1, 2, 3, 4}, out[12];
    FailingRandomSource fail(0);
    LogCapture log;
    EXPECT_EQ(key->encrypt_fast(key.get(), in, 4, out, sizeof out), 0u);
    void *buf = nullptr;
    EXPECT_EQ(key->encrypt(key.get(), in, 4, &buf), 0u);
    EXPECT_EQ(buf, nullptr);
    // The fast and the allocating call log the message once each, hence two.
    EXPECT_EQ(log.lines(QStringLiteral("ERR")).filter(QStringLiteral("failed to get SALSA20_NONCE_SIZE bytes nonce")).size(), 2);
}

// The key is SHA3-256(kex || seed) (checked with OpenSSL); a requested size below 32 is
// reported and the key is made all the same.
TEST(RyxEncSalsa2012, KeyIsSha3OfKexAndSeed)
{
    auto sha3 = [](const Bytes &in) {
        Bytes out(32);
        unsigned int n = 0;
        EVP_Digest(in.data(), in.size(), out.data(), &n, EVP_sha3_256(), nullptr);
        return out;
    };
    const Bytes kex = counting(32, 1), seed = counting(20, 0xA0);
    Bytes both = kex;
    both.insert(both.end(), seed.begin(), seed.end());
    LogCapture log;
    KeyPtr withSeed(ryx_enc_key_new_generate(RYX_ENC_KEY_TYPE_SALSA2012, kex.data(), 32, seed.data(), 20, 32));
    // The seed pointer is valid but its size is 0, and the result equals the hash of kex alone:
    // the size decides, not the pointer.
    KeyPtr noSeed(ryx_enc_key_new_generate(RYX_ENC_KEY_TYPE_SALSA2012, kex.data(), 32, seed.data(), 0, 32));
    // Checked before the undersized request is made, so the single line expected at the end can
    // only belong to that request.
    EXPECT_TRUE(log.lines().isEmpty());
    KeyPtr small(ryx_enc_key_new_generate(RYX_ENC_KEY_TYPE_SALSA2012, kex.data(), 32, nullptr, 0, 16));
    EXPECT_EQ(privateOf(withSeed.get()), sha3(both));
    EXPECT_EQ(privateOf(noSeed.get()), sha3(kex));
    EXPECT_EQ(privateOf(small.get()), sha3(kex));
    EXPECT_NE(withSeed->last_used_time, 0);
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_EQ(log.lines()[0], QStringLiteral("[ERR] [ryx_enc_salsa2012] SALSA20 key cannot be less than 32 bytes but got 16"));
}
