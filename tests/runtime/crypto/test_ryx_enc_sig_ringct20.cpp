// SIG_RINGCT20 key type through the registry: rings from the key's public-key list,
// verification by every member, key images, what signing and the opens refuse, and the
// standalone byte forms with what their readers refuse; a RingCT20 key is never written
// as bytes, and a forged RingCT20 signature is never taken by the signature container,
// the chained multi-signature or the certificates.
#include "cert/ryx_cert.h"
#include "cert/ryx_cert_file.h"
#include "crypto_test_util.h"
#include "log_capture.h"
#include "multisign/ryx_enc_multisign.h"
#include "ryx_keccak.h"
#include "ryx_sign.h"
#include "sig/ryx_enc_sig_ringct20.h"

#include <cstring>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

using namespace ryx_test;

namespace {

constexpr size_t PB = RINGCT20_POLY_PACKED;
const Bytes kMessage = {'l', 'e', 'd', 'g', 'e', 'r', ' ', 'e', 'n', 't', 'r', 'y'};
const QString kNotEnough =
    QStringLiteral("[ERR] [ryx_enc_sig_ringct20] RINGCT20: not enough pbkeys use CRUTCH_gen_pbk_list and key->get_all_pbk_list");

KeyPtr generate() { return KeyPtr(ryx_enc_key_new_generate(RYX_ENC_KEY_TYPE_SIG_RINGCT20, nullptr, 0, nullptr, 0, 0)); }

const ringct20_public_key_t *pub(const KeyPtr &k) { return static_cast<const ringct20_public_key_t *>(k->public_key); }
const ringct20_private_key_t *priv(const KeyPtr &k)
{
    return static_cast<const ringct20_private_key_t *>(k->private_key);
}

void putLe32(Bytes &b, size_t at, uint32_t v)
{
    for (size_t i = 0; i < 4; i++)
        b.at(at + i) = uint8_t(v >> (8 * i));
}

// Overwrites b[at, at + n) with src; the bounds check also tells the compiler the range.
void putBytes(Bytes &b, size_t at, const uint8_t *src, size_t n)
{
    if (at > b.size() || n > b.size() - at)
        throw std::out_of_range("putBytes");
    std::copy(src, src + n, b.begin() + ptrdiff_t(at));
}

// List entries: u32 kind, packed public key.
Bytes entryOf(const KeyPtr &k, uint32_t kind)
{
    Bytes e(4 + PB);
    putLe32(e, 0, kind);
    putBytes(e, 4, pub(k)->data, PB);
    return e;
}
Bytes listOf(std::initializer_list<Bytes> entries)
{
    Bytes list;
    for (const Bytes &e : entries)
        list.insert(list.end(), e.begin(), e.end());
    return list;
}

struct Sig {
    ringct20_signature_t rec{};
    ~Sig() { ringct20_signature_delete(&rec); }
    Bytes ringKey(int j) const { return Bytes(rec.sig_data + 8 + j * PB, rec.sig_data + 8 + (j + 1) * PB); }
    Bytes keyImage() const
    {
        const size_t at = 8 + PB * (3 + 3 * 6);
        return Bytes(rec.sig_data + at, rec.sig_data + at + PB);
    }
};

bool sign(const KeyPtr &k, Sig &s)
{
    return k->encrypt_fast(k.get(), kMessage.data(), kMessage.size(), &s.rec, sizeof s.rec) == sizeof s.rec;
}
size_t verify(const KeyPtr &k, Sig &s) { return k->decrypt_fast(k.get(), kMessage.data(), kMessage.size(), &s.rec, sizeof s.rec); }
size_t verifyExt(const KeyPtr &k, Sig &s, const Bytes &list, size_t count)
{
    return k->decrypt_fast_ext(k.get(), kMessage.data(), kMessage.size(), &s.rec, sizeof s.rec,
                         list.empty() ? nullptr : list.data(), count);
}

constexpr size_t kMalformed = (size_t)-1;

// A blob from a writer (called before its size is read).
template <typename F>
Bytes blobOf(F write, size_t &n)
{
    uint8_t *p = write(&n);
    return takeBuffer(p, n);
}

// A signer and two other members whose keys are in the signer's list.
struct Ring : ::testing::Test {
    KeyPtr signer = generate(), a = generate(), b = generate(), outsider = generate();
    void SetUp() override
    {
        ASSERT_TRUE(signer && a && b && outsider);
        const Bytes list = listOf({entryOf(a, 0), entryOf(b, 0)});
        ASSERT_EQ(signer->get_all_pbk_list(signer.get(), list.data(), list.size()), 0);
    }
};

} // namespace

// The row fills exactly the slots of a ring-signature type, and its pointer-holding records
// are never taken from bytes.
TEST(RyxEncSigRingct20, RowAndKeyOfKindZero)
{
    const ryx_enc_key_callbacks *row = ryx_enc_key_row(RYX_ENC_KEY_TYPE_SIG_RINGCT20);
    ASSERT_TRUE(row);
    EXPECT_STREQ(row->name, "SIG_RINGCT20");
    EXPECT_TRUE(row->encrypt_fast && row->decrypt_fast && row->decrypt_fast_ext && row->key_new && row->key_new_generate &&
                row->key_delete);
    EXPECT_FALSE(row->get_sign || row->verify_sign || row->write_private_key || row->read_private_key || row->encrypt);
    EXPECT_TRUE(row->blob.refused);

    ryx_enc_sig_ringct20_set_type(2);
    KeyPtr k = generate();
    ASSERT_TRUE(k);
    EXPECT_EQ(ryx_enc_sig_ringct20_get_type(), 0u); // generation sets kind 0 first
    EXPECT_EQ(k->type, RYX_ENC_KEY_TYPE_SIG_RINGCT20);
    EXPECT_EQ(k->private_key_size, sizeof(ringct20_private_key_t));
    EXPECT_EQ(k->public_key_size, sizeof(ringct20_public_key_t));
    EXPECT_EQ(priv(k)->kind, 0u);
    EXPECT_TRUE(k->get_all_pbk_list);
    size_t n = 0;
    free(ryx_enc_ringct20_write_private_key(priv(k), &n));
    EXPECT_EQ(n, 4480u + 8);
    free(ryx_enc_ringct20_write_public_key(pub(k), &n));
    EXPECT_EQ(n, 896u + 8);
}

// The ring holds the two list keys in order and the signer at its position; the signer and
// both listed members verify with their own keys, a key outside the ring does not.
TEST_F(Ring, EveryMemberVerifiesAndAnOutsiderDoesNot)
{
    Sig s;
    ASSERT_TRUE(sign(signer, s));
    EXPECT_EQ(s.rec.sig_len, 20616u);
    const Bytes own(pub(signer)->data, pub(signer)->data + PB);
    int pi = -1;
    for (int j = 0; j < 3; j++)
        if (s.ringKey(j) == own)
            pi = j;
    ASSERT_GE(pi, 0);
    std::vector<Bytes> others;
    for (int j = 0; j < 3; j++)
        if (j != pi)
            others.push_back(s.ringKey(j));
    EXPECT_EQ(others[0], Bytes(pub(a)->data, pub(a)->data + PB));
    EXPECT_EQ(others[1], Bytes(pub(b)->data, pub(b)->data + PB));

    EXPECT_EQ(verify(signer, s), 0u);
    EXPECT_EQ(verify(a, s), 0u);
    EXPECT_EQ(verify(b, s), 0u);
    EXPECT_EQ(verify(outsider, s), 1u);
}

// decrypt_fast_ext: the given ring replaces the stored one (count 0 keeps the stored ring);
// an entry of another kind or a count other than the ring size is malformed.
TEST_F(Ring, VerificationAgainstASuppliedRing)
{
    Sig s;
    ASSERT_TRUE(sign(signer, s));
    Bytes ring;
    for (int j = 0; j < 3; j++) {
        Bytes e(4, 0);
        Bytes k = s.ringKey(j);
        e.insert(e.end(), k.begin(), k.end());
        ring.insert(ring.end(), e.begin(), e.end());
    }
    EXPECT_EQ(verifyExt(outsider, s, ring, 3), 0u);
    EXPECT_EQ(verifyExt(outsider, s, {}, 0), 0u);

    Bytes wrongKind = ring;
    putLe32(wrongKind, 4 + PB, 1);
    EXPECT_EQ(verifyExt(outsider, s, wrongKind, 3), kMalformed);
    EXPECT_EQ(verifyExt(outsider, s, ring, 2), kMalformed);
    EXPECT_EQ(verifyExt(outsider, s, ring, 4), kMalformed);
    // The last member's key swapped for an outsider's: the chain no longer closes.
    Bytes swapped = ring;
    putBytes(swapped, 2 * (4 + PB) + 4, pub(outsider)->data, PB);
    EXPECT_EQ(verifyExt(outsider, s, swapped, 3), 1u);
}

// The key image is the same for two signatures of one key and differs across keys.
TEST_F(Ring, KeyImageLinksSignaturesOfOneKey)
{
    Sig s1, s2, other;
    ASSERT_TRUE(sign(signer, s1));
    ASSERT_TRUE(sign(signer, s2));
    const Bytes list = listOf({entryOf(signer, 0), entryOf(b, 0)});
    ASSERT_EQ(a->get_all_pbk_list(a.get(), list.data(), list.size()), 0);
    ASSERT_TRUE(sign(a, other));
    EXPECT_EQ(s1.keyImage(), s2.keyImage());
    EXPECT_NE(s1.keyImage(), other.keyImage());
    EXPECT_EQ(verify(b, other), 0u);
}

// Too few suitable list entries: nothing is signed and the message says what to do.
TEST_F(Ring, TooFewListEntriesAreRefused)
{
    struct Case {
        const char *what;
        Bytes list;
    };
    const Case cases[] = {
        {"empty", {}},
        {"one entry", entryOf(a, 0)},
        {"first of kind 1", listOf({entryOf(a, 1), entryOf(b, 0)})},
        {"second of kind 1", listOf({entryOf(a, 0), entryOf(b, 1)})},
        {"a partial entry", listOf({entryOf(a, 0), Bytes(PB, 0)})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(signer->get_all_pbk_list(signer.get(), c.list.data(), c.list.size()), 0);
        EXPECT_EQ(signer->pbk_list_size, c.list.size());
        Sig s;
        LogCapture log;
        EXPECT_FALSE(sign(signer, s));
        EXPECT_EQ(s.rec.sig_data, nullptr);
        EXPECT_TRUE(log.contains(kNotEnough));
    }
}

// Records below 16 bytes and signatures one byte short are refused by every operation.
TEST_F(Ring, ShortRecordsAndSignaturesAreRefused)
{
    Sig s;
    LogCapture log;
    EXPECT_EQ(signer->encrypt_fast(signer.get(), kMessage.data(), kMessage.size(), &s.rec, 15), 0u);
    EXPECT_EQ(signer->decrypt_fast(signer.get(), kMessage.data(), kMessage.size(), &s.rec, 15), 1u);
    EXPECT_EQ(signer->decrypt_fast_ext(signer.get(), kMessage.data(), kMessage.size(), &s.rec, 15, nullptr, 0), 1u);
    EXPECT_EQ(log.lines().count(QStringLiteral("[ERR] [ryx_enc_sig_ringct20] bad signature size")), 3);

    ASSERT_TRUE(sign(signer, s));
    s.rec.sig_len--;
    EXPECT_EQ(verify(signer, s), kMalformed);
    EXPECT_EQ(verifyExt(signer, s, {}, 0), kMalformed);
    s.rec.sig_len++;
    EXPECT_EQ(verify(signer, s), 0u);
}

// The placeholder ring (get_sign, outside the row) signs without any list.
TEST(RyxEncSigRingct20, PlaceholderRingSigns)
{
    KeyPtr k = generate();
    ASSERT_TRUE(k);
    Sig s;
    ASSERT_EQ(ryx_enc_sig_ringct20_get_sign(k.get(), kMessage.data(), kMessage.size(), &s.rec, sizeof s.rec), 0);
    EXPECT_EQ(verify(k, s), 0u);
}

// Keys and signatures written and read back are equal and still work.
TEST_F(Ring, StandaloneFormsRoundTrip)
{
    Sig s;
    ASSERT_TRUE(sign(signer, s));
    s.rec.kind = 0;
    size_t n = 0;
    Bytes skBlob = blobOf([&](size_t *z) { return ryx_enc_ringct20_write_private_key(priv(signer), z); }, n);
    Bytes pkBlob = blobOf([&](size_t *z) { return ryx_enc_ringct20_write_public_key(pub(signer), z); }, n);
    n = ryx_enc_ringct20_calc_signature_size();
    EXPECT_EQ(n, sizeof(ringct20_signature_t)); // 16 on the 32-bit target
    Bytes sigBlob = blobOf([&](size_t *z) { return ryx_enc_ringct20_write_signature(&s.rec, z); }, n);
    ASSERT_EQ(skBlob.size(), 4488u);
    ASSERT_EQ(sigBlob.size(), 20616u + 16);
    EXPECT_EQ(toHex(skBlob.data(), 8), "88110000" "00000000");
    EXPECT_EQ(toHex(pkBlob.data(), 8), "88030000" "00000000");
    EXPECT_EQ(toHex(sigBlob.data(), 16), "98500000" "00000000" "8850000000000000");

    ringct20_private_key_t *sk = ryx_enc_ringct20_read_private_key(skBlob.data(), skBlob.size());
    ringct20_public_key_t *pk = ryx_enc_ringct20_read_public_key(pkBlob.data(), pkBlob.size());
    ringct20_signature_t *sig = ryx_enc_ringct20_read_signature(sigBlob.data(), sigBlob.size());
    ASSERT_TRUE(sk && pk && sig);
    EXPECT_EQ(Bytes(sk->data, sk->data + 4480), Bytes(priv(signer)->data, priv(signer)->data + 4480));
    EXPECT_EQ(Bytes(pk->data, pk->data + PB), Bytes(pub(signer)->data, pub(signer)->data + PB));
    EXPECT_EQ(sig->sig_len, s.rec.sig_len);
    EXPECT_EQ(ringct20_crypto_sign_open(kMessage.data(), kMessage.size(), sig, pk), 0);
    Sig again;
    const Bytes list = listOf({entryOf(a, 0), entryOf(b, 0)});
    ASSERT_EQ(ringct20_crypto_sign_with_pbk_list(&again.rec, kMessage.data(), kMessage.size(), sk, list.data(),
                                                 list.size()),
              0);
    EXPECT_EQ(again.keyImage(), s.keyImage());
    ringct20_private_key_delete(sk);
    ringct20_public_key_delete(pk);
    ringct20_signature_delete(sig);
    free(sig);
}

// What the readers refuse: short input, a stored total other than the size or the kind's
// byte count, an unknown kind, a stored length that does not match; and the writers' refusals.
TEST_F(Ring, StandaloneReadersRefuseTampering)
{
    Sig s;
    ASSERT_TRUE(sign(signer, s));
    size_t n = 0;
    const Bytes pkBlob = blobOf([&](size_t *z) { return ryx_enc_ringct20_write_public_key(pub(signer), z); }, n);
    const Bytes skBlob = blobOf([&](size_t *z) { return ryx_enc_ringct20_write_private_key(priv(signer), z); }, n);
    n = sizeof(ringct20_signature_t);
    const Bytes sigBlob = blobOf([&](size_t *z) { return ryx_enc_ringct20_write_signature(&s.rec, z); }, n);
    using Edit = std::function<void(Bytes &)>;
    struct Case {
        const char *what;
        Edit edit;
    };
    const Case keyCases[] = {
        {"7 bytes", [](Bytes &b) { b.resize(7); }},
        {"total one more than the size", [](Bytes &b) { putLe32(b, 0, uint32_t(b.size() + 1)); }},
        {"cut, total matching", [](Bytes &b) { b.resize(b.size() - 1); putLe32(b, 0, uint32_t(b.size())); }},
        {"longer, total matching", [](Bytes &b) { b.push_back(0); putLe32(b, 0, uint32_t(b.size())); }},
        {"kind 3", [](Bytes &b) { putLe32(b, 4, 3); }},
    };
    for (const Case &c : keyCases) {
        SCOPED_TRACE(c.what);
        Bytes p = pkBlob, k = skBlob;
        c.edit(p);
        c.edit(k);
        EXPECT_EQ(ryx_enc_ringct20_read_public_key(p.data(), p.size()), nullptr);
        EXPECT_EQ(ryx_enc_ringct20_read_private_key(k.data(), k.size()), nullptr);
    }
    // Kind 1 private keys are longer (its public keys have the same 896 bytes).
    Bytes k = skBlob;
    putLe32(k, 4, 1);
    EXPECT_EQ(ryx_enc_ringct20_read_private_key(k.data(), k.size()), nullptr);
    const Case sigCases[] = {
        {"15 bytes", [](Bytes &b) { b.resize(15); }},
        {"total one less than the size", [](Bytes &b) { putLe32(b, 0, uint32_t(b.size() - 1)); }},
        {"cut, total matching", [](Bytes &b) { b.resize(b.size() - 1); putLe32(b, 0, uint32_t(b.size())); }},
        {"length one more", [](Bytes &b) { putLe32(b, 8, 20617); }},
        {"length high word", [](Bytes &b) { putLe32(b, 12, 1); }},
        {"header kind 3", [](Bytes &b) { putLe32(b, 4, 3); }},
        {"inner kind 1", [](Bytes &b) { putLe32(b, 16, 1); }},
    };
    for (const Case &c : sigCases) {
        SCOPED_TRACE(c.what);
        Bytes b = sigBlob;
        c.edit(b);
        EXPECT_EQ(ryx_enc_ringct20_read_signature(b.data(), b.size()), nullptr);
    }
    EXPECT_EQ(ryx_enc_ringct20_read_signature(nullptr, 0), nullptr);

    n = sizeof(ringct20_signature_t) + 1;
    LogCapture log;
    EXPECT_EQ(ryx_enc_ringct20_write_signature(&s.rec, &n), nullptr);
    EXPECT_TRUE(log.contains("[ERR] [ryx_enc_sig_ringct20] bad signature size"));
    ringct20_public_key_t unknown{3, pub(signer)->data};
    EXPECT_EQ(ryx_enc_ringct20_write_public_key(&unknown, &n), nullptr);
    EXPECT_EQ(n, 0u);
}

// Serialising a key, a key part or a signature of this type would copy a record holding a
// heap pointer: every serialiser refuses it as it refuses any other write (NULL, size 0).
TEST(RyxEncSigRingct20, KeysAndSignaturesAreNeverWrittenAsBytes)
{
    KeyPtr k = generate();
    ASSERT_TRUE(k);
    Sig s;
    ASSERT_EQ(ryx_enc_sig_ringct20_get_sign(k.get(), kMessage.data(), kMessage.size(), &s.rec, sizeof s.rec), 0);
    LogCapture log;
    size_t n = 1;
    EXPECT_EQ(ryx_enc_key_serialize_priv_key(k.get(), &n), nullptr);
    EXPECT_EQ(n, 0u);
    n = 1;
    EXPECT_EQ(ryx_enc_key_serialize_pub_key(k.get(), &n), nullptr);
    EXPECT_EQ(n, 0u);
    n = 1;
    EXPECT_EQ(ryx_enc_key_serialize(k.get(), &n), nullptr);
    EXPECT_EQ(n, 0u);
    n = sizeof s.rec;
    EXPECT_EQ(ryx_enc_key_serialize_sign(RYX_ENC_KEY_TYPE_SIG_RINGCT20, &s.rec, &n), nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(ryx_enc_key_dup(k.get()), nullptr);
    uint8_t hash[32];
    EXPECT_NE(ryx_enc_key_get_pkey_hash(k.get(), hash), 0);
    EXPECT_TRUE(log.contains(QStringLiteral(
        "[ERR] [ryx_enc_key] Can't serialize private key of SIG_RINGCT20 enc key: its record holds pointers")));
    EXPECT_TRUE(log.contains(QStringLiteral(
        "[ERR] [ryx_enc_key] Can't serialize signature of SIG_RINGCT20 enc key: its record holds pointers")));
}

namespace {

// A RingCT20 signature over msg for a ring of three public keys, made without any secret
// key: every hash input is packed modulo q, so the q c_j terms vanish and each challenge
// depends on its own member's t alone. With every t and the key image zero, the stored c_0
// is the challenge of the last member's step, and the chain closes.
Bytes forge(const std::vector<Bytes> &ring, const uint8_t *msg, size_t len)
{
    ringct20_param_record p;
    if (ringct20_params_init(&p, 0) != 1)
        return {};
    const size_t w = p.wLen, M = p.M;
    std::vector<ringct20_poly> L(w), t(w * M), Hp(M);
    ringct20_poly h{}, c0{}, zero{};
    for (size_t j = 0; j < w; j++)
        ringct20::poly_frombytes(&L[j], ring.at(j).data());
    LRCT_Lift(Hp.data(), p.H, &h, p.mLen);
    ryx_keccak_hash hash;
    ryx_keccak_hash_init(&hash, 1088, 512, 8 * PB, RYX_KECCAK_SUFFIX_SHA3);
    uint8_t packed[PB];
    auto absorb = [&](const ringct20_poly &a) {
        ringct20::poly_tobytes(packed, &a);
        ryx_keccak_hash_update(&hash, packed, PB);
    };
    for (const ringct20_poly &a : L)
        absorb(a);
    for (const ringct20_poly &a : Hp)
        absorb(a);
    ryx_keccak_hash_update(&hash, msg, len);
    absorb(zero); // A'_2 t_2
    absorb(zero); // H' t_2
    ryx_keccak_hash_final(&hash, packed);
    ringct20::poly_frombytes(&c0, packed);
    ringct20::poly_reduce(&c0);
    Bytes sig(p.signature_bytes);
    ringct20_pack_sig(sig.data(), L.data(), t.data(), &h, &c0, (uint32_t)w, &p);
    ringct20_params_free(&p);
    return sig;
}

// 14-byte container header, then the key field and the signature blob.
Bytes containerOf(uint32_t code, uint8_t hash, const Bytes &keyField, const Bytes &blob)
{
    Bytes c(RYX_SIGN_HEADER_SIZE, 0);
    putLe32(c, 0, code);
    c[4] = hash;
    putLe32(c, 6, uint32_t(blob.size()));
    putLe32(c, 10, uint32_t(keyField.size()));
    c.insert(c.end(), keyField.begin(), keyField.end());
    c.insert(c.end(), blob.begin(), blob.end());
    return c;
}

// The container type codes the tests try: none (0), each scheme's, and the first free ones
// after them.
const uint32_t kNamedCodes[] = {0x0000, 0x0001, 0x0003, 0x0101, 0x0102, 0x0103, 0x0104,
                                0x0105, 0x0106, 0x0F00, 0x0F01, 0x0F02};

// Three honest keys whose ring a forger signs for without holding any of their keys; the
// scheme itself accepts the forgery.
struct Forgery : ::testing::Test {
    KeyPtr victims[3] = {generate(), generate(), generate()};
    std::vector<Bytes> ring;
    Bytes publicBlob; // the first victim's standalone public key
    void SetUp() override
    {
        for (const KeyPtr &v : victims) {
            ASSERT_TRUE(v);
            ring.emplace_back(pub(v)->data, pub(v)->data + PB);
        }
        size_t n = 0;
        publicBlob = blobOf([&](size_t *z) { return ryx_enc_ringct20_write_public_key(pub(victims[0]), z); }, n);
        ASSERT_EQ(publicBlob.size(), PB + 8);
    }
    // The forged packed signature over msg, checked to pass the scheme's own verification.
    Bytes forged(const uint8_t *msg, size_t len)
    {
        Bytes sig = forge(ring, msg, len);
        ringct20_signature_t rec{0, sig.data(), sig.size()};
        for (const KeyPtr &v : victims)
            EXPECT_EQ(v->decrypt_fast(v.get(), msg, len, &rec, sizeof rec), 0u);
        return sig;
    }
    // The same signature in the standalone form.
    static Bytes standalone(Bytes &sig)
    {
        ringct20_signature_t rec{0, sig.data(), sig.size()};
        size_t n = sizeof rec;
        return blobOf([&](size_t *z) { return ryx_enc_ringct20_write_signature(&rec, z); }, n);
    }
};

} // namespace

// No container type code names RingCT20, on purpose: no code maps to its key type, a
// container carrying a forged RingCT20 signature is refused under the codes there are
// (and none, and the next free ones), with the key field and the signature in either byte
// form, and a RingCT20 key makes no container.
TEST_F(Forgery, SignatureContainerHasNoCodeForItAndRefusesIt)
{
    EXPECT_EQ(ryx_sign_type_from_key_type(RYX_ENC_KEY_TYPE_SIG_RINGCT20), (ryx_sign_type)RYX_SIGN_TYPE_NULL);
    for (uint32_t code = 0; code <= 0xFFFF; code++)
        ASSERT_NE(ryx_sign_type_to_key_type(code), RYX_ENC_KEY_TYPE_SIG_RINGCT20) << code;

    Bytes sig = forged(kMessage.data(), kMessage.size());
    const Bytes blobs[] = {sig, standalone(sig)};
    const Bytes keyFields[] = {publicBlob, ring[0]};
    for (uint32_t code : kNamedCodes)
        for (const Bytes &keyField : keyFields)
            for (const Bytes &blob : blobs) {
                SCOPED_TRACE(testing::Message() << code << " key " << keyField.size() << " blob " << blob.size());
                Bytes c = containerOf(code, RYX_SIGN_HASH_TYPE_NONE, keyField, blob);
                EXPECT_NE(ryx_sign_verify((ryx_sign_t *)c.data(), c.size(), kMessage.data(), kMessage.size()), 0);
            }
    KeyPtr own = generate();
    ASSERT_TRUE(own);
    EXPECT_EQ(ryx_sign_create(own.get(), kMessage.data(), kMessage.size()), nullptr);
}

namespace {

// A one-step chained multi-signature record and the MULTI_CHAINED key that checks it: the
// step's header has `code`, the key field is the key's only member, and the step blob is
// what `signStep` makes over the chain's step-0 digest.
struct Chain {
    Bytes order{0}, meta, hashes = Bytes(32), blob, keyField;
    ryx_multi_sign_t rec{};
    KeyPtr key{ryx_enc_key_new(RYX_ENC_KEY_TYPE_MULTI_CHAINED)};
    Chain(uint32_t code, const Bytes &field, const std::function<Bytes(const uint8_t *)> &signStep) : keyField(field)
    {
        ryx_sha3_256(hashes.data(), keyField.data(), keyField.size());
        rec.type = RYX_SIGN_TYPE_MULTI_CHAINED;
        rec.key_count = rec.sign_count = 1;
        rec.sign_order = order.data();
        rec.key_hashes = hashes.data();
        uint8_t digest[32];
        if (!ryx_multi_sign_hash_data(&rec, kMessage.data(), kMessage.size(), digest))
            throw std::runtime_error("digest");
        blob = signStep(digest);
        meta = containerOf(code, RYX_SIGN_HASH_TYPE_NONE, keyField, blob);
        meta.resize(RYX_SIGN_HEADER_SIZE);
        rec.meta = meta.data();
        rec.signatures = blob.data();
        rec.signatures_size = blob.size();
        Bytes pubBuffer(8);
        putLe32(pubBuffer, 0, uint32_t(8 + keyField.size()));
        pubBuffer.insert(pubBuffer.end(), keyField.begin(), keyField.end());
        key->public_key = takeCopy(pubBuffer);
        key->public_key_size = pubBuffer.size();
    }
    static void *takeCopy(const Bytes &b)
    {
        void *p = malloc(b.size());
        if (p)
            memcpy(p, b.data(), b.size());
        return p;
    }
    int verify() { return key->verify_sign(key.get(), kMessage.data(), kMessage.size(), &rec, sizeof rec); }
};

} // namespace

// A chain step holding a forged RingCT20 signature is refused under every named type code,
// while the same hand-made chain with a real Dilithium step verifies; and a RingCT20 key
// cannot become a member.
TEST_F(Forgery, ChainedMultiSignatureRefusesItAsAStep)
{
    KeyPtr dil(ryx_enc_key_new_generate(RYX_ENC_KEY_TYPE_SIG_DILITHIUM, nullptr, 0, nullptr, 0, 0));
    ASSERT_TRUE(dil);
    size_t n = 0;
    const Bytes dilPub = blobOf([&](size_t *z) { return ryx_enc_key_serialize_pub_key(dil.get(), z); }, n);
    Chain control(RYX_SIGN_TYPE_DILITHIUM, dilPub, [&](const uint8_t *digest) {
        ryx_sign_t *c = ryx_sign_create_with_hash_type(dil.get(), digest, 32, RYX_SIGN_HASH_TYPE_NONE);
        size_t s = 0;
        const uint8_t *b = c ? ryx_sign_get_sign(c, &s) : nullptr;
        Bytes out = b ? Bytes(b, b + s) : Bytes();
        free(c);
        return out;
    });
    EXPECT_EQ(control.verify(), 0);

    for (uint32_t code : kNamedCodes) {
        SCOPED_TRACE(code);
        Chain chain(code, publicBlob, [&](const uint8_t *digest) { return forged(digest, 32); });
        EXPECT_NE(chain.verify(), 0);
    }

    ryx_enc_key_t *member = generate().release();
    ASSERT_TRUE(member);
    EXPECT_EQ(ryx_enc_merge_keys_to_multisign_key(&member, 1), nullptr); // the member is released
}

// A RingCT20 certificate signs nothing (data or another certificate's key), is not signed
// by others (its public key has no byte form to sign), has nothing to save, and no
// container carrying a forged RingCT20 signature is taken as its signature.
TEST_F(Forgery, CertificatesRefuseIt)
{
    struct CertDeleter {
        void operator()(ryx_cert_t *c) const { ryx_cert_delete(c); }
    };
    using CertPtr = std::unique_ptr<ryx_cert_t, CertDeleter>;
    CertPtr ringCert(ryx_cert_generate_mem("ringct20-member", RYX_ENC_KEY_TYPE_SIG_RINGCT20));
    CertPtr dilCert(ryx_cert_generate_mem("dilithium-member", RYX_ENC_KEY_TYPE_SIG_DILITHIUM));
    ASSERT_TRUE(ringCert && dilCert);
    EXPECT_EQ(ryx_cert_sign_with_hash_type(ringCert.get(), kMessage.data(), kMessage.size(), RYX_SIGN_HASH_TYPE_DEFAULT),
              nullptr);
    EXPECT_EQ(ryx_cert_add_cert_sign(dilCert.get(), ringCert.get()), -1);
    EXPECT_EQ(ryx_cert_add_cert_sign(ringCert.get(), dilCert.get()), -1);
    EXPECT_EQ(ryx_cert_count_cert_sign(dilCert.get()) + ryx_cert_count_cert_sign(ringCert.get()), 0u);
    size_t n = 1;
    EXPECT_EQ(ryx_cert_mem_save(ringCert.get(), &n), nullptr);

    Bytes sig = forged(kMessage.data(), kMessage.size());
    for (uint32_t code : kNamedCodes) {
        SCOPED_TRACE(code);
        const Bytes c = containerOf(code, RYX_SIGN_HASH_TYPE_NONE, publicBlob, sig);
        EXPECT_NE(ryx_cert_compare_with_sign(ringCert.get(), (const ryx_sign_t *)c.data(), c.size()), 0);
    }
}
