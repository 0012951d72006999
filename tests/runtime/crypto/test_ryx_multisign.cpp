// Chained multi-signature over Falcon-512 and SPHINCS+ members: layout of the serialised
// signature, round trips through the signature container, a signature by fewer members
// than the key holds, and what the signature reader refuses.
#include "crypto_test_util.h"
#include "log_capture.h"
#include "multisign/ryx_enc_multisign.h"
#include "ryx_keccak.h"
#include "ryx_sign.h"

#include <cstring>
#include <functional>
#include <string>
#include <gtest/gtest.h>

using namespace ryx_test;

namespace {

// The key is generated from the seed text, so tests give members different seeds to get different
// keys and repeat a seed to get the same member again.
KeyPtr member(ryx_enc_key_type type, const std::string &seed)
{
    return KeyPtr(ryx_enc_key_new_generate(type, nullptr, 0, seed.data(), seed.size(), 0));
}

// release() gives up each member, and nothing here frees them afterwards, so callers must not use
// the members again. The order of the vector is the member order that the order bytes and key
// hashes in the signature refer to.
KeyPtr merged(std::vector<KeyPtr> members)
{
    std::vector<ryx_enc_key_t *> raw;
    for (KeyPtr &k : members)
        raw.push_back(k.release());
    return KeyPtr(ryx_enc_merge_keys_to_multisign_key(raw.data(), raw.size()));
}

KeyPtr twoFalcons(const std::string &a, const std::string &b)
{
    std::vector<KeyPtr> m;
    m.push_back(member(RYX_ENC_KEY_TYPE_SIG_FALCON, a));
    m.push_back(member(RYX_ENC_KEY_TYPE_SIG_FALCON, b));
    return merged(std::move(m));
}

Bytes containerOf(ryx_enc_key_t *key, const Bytes &msg)
{
    ryx_sign_t *s = ryx_sign_create(key, msg.data(), msg.size());
    // The size is asked for only when signing succeeded. A null result is passed on with length 0,
    // and callers detect the failure by an empty container.
    return takeBuffer(s, s ? (size_t)ryx_sign_get_size(s) : 0);
}

int verify(const Bytes &container, const Bytes &msg)
{
    // The cast only drops const to fit the C signature. Zero means accepted and any other value
    // refused, which is why refusals are tested with EXPECT_NE.
    return ryx_sign_verify((ryx_sign_t *)container.data(), container.size(), msg.data(), msg.size());
}

// The multi-signature blob inside a container.
Bytes blobOf(const Bytes &container)
{
    ryx_sign_hdr_t h;
    memcpy(&h, container.data(), sizeof(h));
    // The blob starts after the 14-byte header and the key field and runs to the end. Nothing is
    // bounds-checked, so this is for containers the tests have made themselves.
    return Bytes(container.begin() + 14 + h.sign_pkey_size, container.end());
}

// A container with the given key field and multi-signature blob.
Bytes makeContainer(const Bytes &pkey, const Bytes &blob)
{
    // Both sizes in the header are taken from the arguments, so the container always agrees with
    // itself. A refusal of it must then come from what the key or blob says, not from a wrong
    // outer length.
    Bytes c(14);
    const ryx_sign_hdr_t h = {RYX_SIGN_TYPE_MULTI_CHAINED, RYX_SIGN_HASH_TYPE_SHA3, 0, (uint32_t)blob.size(),
                              (uint32_t)pkey.size()};
    memcpy(c.data(), &h, sizeof(h));
    c.insert(c.end(), pkey.begin(), pkey.end());
    c.insert(c.end(), blob.begin(), blob.end());
    return c;
}

Bytes pubOf(ryx_enc_key_t *key)
{
    size_t n = 0;
    uint8_t *p = ryx_enc_key_serialize_pub_key(key, &n);
    return takeBuffer(p, n);
}

uint64_t le64(const uint8_t *p)
{
    uint64_t v;
    // The copy takes the host's byte order, so this reads little-endian fields on a little-endian
    // host. It also works at any alignment.
    memcpy(&v, p, 8);
    return v;
}

const Bytes kMsg = {'a', 'b', 'c'};

} // namespace

TEST(RyxMultiSign, TwoMembersSignAndVerifyThroughTheContainer)
{
    std::vector<KeyPtr> m;
    m.push_back(member(RYX_ENC_KEY_TYPE_SIG_FALCON, "first member"));
    m.push_back(member(RYX_ENC_KEY_TYPE_SIG_SPHINCSPLUS, "second member"));
    // The public keys have to be serialised before the merge, which empties m and takes the
    // members over.
    const Bytes pub0 = pubOf(m[0].get()), pub1 = pubOf(m[1].get());
    KeyPtr key = merged(std::move(m));
    ASSERT_TRUE(key);
    const Bytes container = containerOf(key.get(), kMsg);
    ASSERT_FALSE(container.empty());
    ASSERT_EQ(ryx_sign_check((ryx_sign_t *)container.data(), container.size()), 0);
    EXPECT_EQ(verify(container, kMsg), 0);
    EXPECT_NE(verify(container, Bytes{'a', 'b', 'd'}), 0);

    // Layout: c = 2, H = 64, one header per member with its own type, hashes over the
    // members' serialised public keys.
    const Bytes blob = blobOf(container);
    // The smallest blob with two members: 30 fixed bytes, two steps of 1 order byte plus a 14-byte
    // header, and two 32-byte key hashes, 124 in all before any signature bytes.
    ASSERT_GE(blob.size(), 30u + 30 + 64);
    // The fixed part holds three 64-bit values, the total length at 0, the bytes of key hashes at
    // 8 and the bytes of signatures at 16, then the type at 24, the key count at 28 and the step
    // count at 29. The order bytes start at 30.
    EXPECT_EQ(le64(blob.data()), blob.size());
    EXPECT_EQ(le64(blob.data() + 8), 64u);
    EXPECT_EQ(blob[28], 2);
    EXPECT_EQ(blob[29], 2);
    EXPECT_EQ(blob[30], 0);
    EXPECT_EQ(blob[31], 1);
    // With two order bytes the step headers begin at 30 + 2 = 32 and end at 60, where the hashes
    // start. The hash of member 1 is therefore at 60 + 32 = 92.
    const uint8_t *meta = blob.data() + 32;
    ryx_sign_hdr_t h0, h1;
    memcpy(&h0, meta, 14);
    memcpy(&h1, meta + 14, 14);
    EXPECT_EQ((uint32_t)h0.type, (uint32_t)RYX_SIGN_TYPE_FALCON);
    EXPECT_EQ((uint32_t)h1.type, (uint32_t)RYX_SIGN_TYPE_SPHINCSPLUS);
    EXPECT_EQ(int(h0.hash_type), RYX_SIGN_HASH_TYPE_SHA3);
    EXPECT_EQ((size_t)h0.sign_pkey_size, pub0.size());
    EXPECT_EQ((size_t)h1.sign_pkey_size, pub1.size());
    uint8_t hash[32];
    ryx_sha3_256(hash, pub1.data(), pub1.size());
    EXPECT_EQ(memcmp(blob.data() + 60 + 32, hash, 32), 0);
    // What remains after the fixed part, the two steps' order bytes and headers and the two hashes
    // must be exactly the signatures.
    EXPECT_EQ(le64(blob.data() + 16), blob.size() - 30 - 30 - 64);

    // One byte of the second step's blob changed: the member refuses it.
    Bytes tampered = container;
    tampered.back() ^= 1;
    EXPECT_NE(verify(tampered, kMsg), 0);
}

TEST(RyxMultiSign, SignatureByMemberZeroAloneDoesNotVerify)
{
    KeyPtr pair = twoFalcons("member zero", "member one");
    ASSERT_TRUE(pair);
    std::vector<KeyPtr> single;
    // The same seed as the pair's first member, so this lone key signs as member zero would.
    single.push_back(member(RYX_ENC_KEY_TYPE_SIG_FALCON, "member zero"));
    KeyPtr alone = merged(std::move(single));
    ASSERT_TRUE(alone);
    const Bytes own = containerOf(alone.get(), kMsg);
    ASSERT_EQ(verify(own, kMsg), 0);

    // Member 0's one-step signature presented with the two-member key.
    const Bytes pair_pub = pubOf(pair.get());
    const Bytes forged = makeContainer(pair_pub, blobOf(own));
    // The structure check has to pass here; otherwise the refusal on the next line would only show
    // that the container was malformed.
    ASSERT_EQ(ryx_sign_check((ryx_sign_t *)forged.data(), forged.size()), 0);
    EXPECT_NE(verify(forged, kMsg), 0);

    // The pair's steps in reverse order do not verify either.
    const Bytes good = containerOf(pair.get(), kMsg);
    ASSERT_EQ(verify(good, kMsg), 0);
    Bytes swapped = good;
    const size_t at = 14 + pair_pub.size();
    // Offsets 30 and 31 in the blob are the order bytes, so 0, 1 becomes 1, 0 while the headers,
    // hashes and signatures stay where they were.
    std::swap(swapped[at + 30], swapped[at + 31]);
    EXPECT_NE(verify(swapped, kMsg), 0);
}

TEST(RyxMultiSign, OneMemberSignatureIsSeventySevenBytesAndItsBlob)
{
    std::vector<KeyPtr> single;
    single.push_back(member(RYX_ENC_KEY_TYPE_SIG_FALCON, "lonely"));
    KeyPtr key = merged(std::move(single));
    ASSERT_TRUE(key);
    const Bytes blob = blobOf(containerOf(key.get(), kMsg));
    ryx_sign_hdr_t h;
    // With one step there is a single order byte at 30, so the header sits at 31. The total is 30
    // + 1 + 14 + 32 = 77 bytes plus the step's signature.
    memcpy(&h, blob.data() + 31, 14);
    EXPECT_EQ(blob.size(), 77u + h.sign_size);
}

TEST(RyxMultiSign, ReaderRefusesMalformedSignatures)
{
    KeyPtr key = twoFalcons("reader one", "reader two");
    ASSERT_TRUE(key);
    const Bytes blob = blobOf(containerOf(key.get(), kMsg));
    const size_t n = blob.size();
    struct Case {
        const char *name;
        std::function<Bytes()> make;
    };
    // Works on a copy and keeps the length, so at plus the number of bytes must stay inside the
    // blob.
    auto patched = [&](size_t at, std::initializer_list<uint8_t> bytes) {
        Bytes b = blob;
        std::copy(bytes.begin(), bytes.end(), b.begin() + at);
        return b;
    };
    auto cut = [&](size_t len) {
        Bytes b = blob;
        b.resize(len);
        return b;
    };
    // The cuts fall inside the 30 fixed bytes or one byte off the true end. Offsets 4, 12 and 20
    // are the upper halves of the 64-bit values at 0, 8 and 16: writing 1 at offset 4 adds 2^32 to
    // the total, which a reader narrowing to 32 bits would miss. A key count of 3 needs 96 bytes
    // of hashes where 64 are declared. Offset 32 + 6 is the signature size in the first step
    // header, set to 65535.
    const std::vector<Case> cases = {
        {"0", [&] { return Bytes(); }},
        {"11", [&] { return cut(11); }},
        {"12", [&] { return cut(12); }},
        {"19", [&] { return cut(19); }},
        {"20", [&] { return cut(20); }},
        {"29", [&] { return cut(29); }},
        {"exact-1", [&] { return cut(n - 1); }},
        {"exact+1",
         [&] {
             Bytes b = blob;
             b.push_back(0);
             return b;
         }},
        {"total with its high half set", [&] { return patched(4, {1, 0, 0, 0}); }},
        {"key hashes with their high half set", [&] { return patched(12, {0, 0, 0, 0x80}); }},
        {"signature bytes with their high half set", [&] { return patched(20, {0, 0, 0, 1}); }},
        {"key count disagrees with the hashes", [&] { return patched(28, {3}); }},
        {"no steps", [&] { return patched(29, {0}); }},
        {"step size too large", [&] { return patched(32 + 6, {0xff, 0xff, 0, 0}); }},
    };
    for (const Case &c : cases) {
        const Bytes b = c.make();
        // The empty case is passed as a null pointer explicitly, because data() of an empty vector
        // may or may not be null.
        void *sig = ryx_enc_sig_multisign_read_signature(b.empty() ? nullptr : b.data(), b.size());
        EXPECT_EQ(sig, nullptr) << c.name;
        if (sig)
            ryx_enc_key_signature_delete(RYX_ENC_KEY_TYPE_MULTI_CHAINED, sig);
    }
    // The untouched blob must be readable, which shows that the refusals above come from the
    // edits.
    void *sig = ryx_enc_sig_multisign_read_signature(blob.data(), n);
    EXPECT_NE(sig, nullptr);
    ryx_enc_key_signature_delete(RYX_ENC_KEY_TYPE_MULTI_CHAINED, sig);
}

TEST(RyxMultiSign, VerificationRefusesTamperedLayouts)
{
    KeyPtr key = twoFalcons("layout one", "layout two");
    ASSERT_TRUE(key);
    const Bytes pub = pubOf(key.get());
    const Bytes good = containerOf(key.get(), kMsg);
    const size_t at = 14 + pub.size();
    struct Case {
        const char *name;
        size_t offset;
        uint8_t value;
    };
    // Each row overwrites one byte at its offset in the container, counted from the blob's start.
    // In a step header the signature size is at 6 and the key size at 10, both low byte first: a
    // 917-byte Falcon key is stored as 95 03 00 00, and taking one from the low byte gives 94 03,
    // or 916.
    const Case cases[] = {
        {"unknown multi-signature type", at + 24, 0x02},
        {"member count disagrees", at + 28, 1},
        {"order names member 1 twice", at + 30, 1},
        {"first key field one byte short", at + 32 + 10, uint8_t(good[at + 32 + 10] - 1)},
        {"first step blob a byte longer", at + 32 + 6, uint8_t(good[at + 32 + 6] + 1)},
        {"key hash changed", at + 60, uint8_t(good[at + 60] ^ 1)},
    };
    for (const Case &c : cases) {
        Bytes b = good;
        b[c.offset] = c.value;
        EXPECT_NE(verify(b, kMsg), 0) << c.name;
    }
    // A key buffer whose member slices do not cover it.
    Bytes longer_pub = pub;
    longer_pub.push_back(0);
    // The leading 64-bit total of the key buffer is raised to match the added byte. The total is
    // then right, and only the members inside fall one byte short of it.
    uint64_t total = longer_pub.size();
    memcpy(longer_pub.data(), &total, 8);
    EXPECT_NE(verify(makeContainer(longer_pub, blobOf(good)), kMsg), 0);
}

TEST(RyxMultiSign, GeneratingFromOneSeedWarns)
{
    const uint32_t types[] = {RYX_ENC_KEY_TYPE_SIG_FALCON, RYX_ENC_KEY_TYPE_SIG_FALCON};
    const std::string seed = "shared seed";
    // The capture has to exist before the key is generated, as the warning is logged during
    // generation.
    LogCapture log;
    KeyPtr key(ryx_enc_key_new_generate(RYX_ENC_KEY_TYPE_MULTI_CHAINED, types, 2, seed.data(), seed.size(), 0));
    ASSERT_TRUE(key);
    EXPECT_GE(log.indexOf(QStringLiteral("One seed is used for all 2 members")), 0);
    // The shared seed only causes a warning; the key still signs and verifies.
    EXPECT_EQ(verify(containerOf(key.get(), kMsg), kMsg), 0);
}

TEST(RyxMultiSign, ParamsRefuseUnknownType)
{
    ryx_enc_key_t *keys[1] = {nullptr};
    // The type is the wrong value under test, and the call must answer with null instead of
    // building parameters for it.
    EXPECT_EQ(ryx_multi_sign_params_make(0x0F02, keys, 1, nullptr, 1), nullptr);
}

TEST(RyxMultiSign, TwoDilithiumMembersSignAbc)
{
    std::vector<KeyPtr> m;
    m.push_back(member(RYX_ENC_KEY_TYPE_SIG_DILITHIUM, "dilithium one"));
    m.push_back(member(RYX_ENC_KEY_TYPE_SIG_DILITHIUM, "dilithium two"));
    KeyPtr key = merged(std::move(m));
    ASSERT_TRUE(key);
    const Bytes container = containerOf(key.get(), kMsg);
    ASSERT_FALSE(container.empty());
    EXPECT_EQ(verify(container, kMsg), 0);
    const Bytes blob = blobOf(container);
    EXPECT_EQ(blob[29], 2);
    EXPECT_EQ(le64(blob.data() + 8), 64u);
    for (int k = 0; k < 2; k++) {
        ryx_sign_hdr_t h;
        // Two order bytes put the headers at 32 and, 14 bytes on, at 46.
        memcpy(&h, blob.data() + 32 + 14 * k, 14);
        EXPECT_EQ((uint32_t)h.type, (uint32_t)RYX_SIGN_TYPE_DILITHIUM);
        EXPECT_EQ(int(h.hash_type), RYX_SIGN_HASH_TYPE_SHA3);
    }
}

TEST(RyxMultiSign, EverySignatureTypeServesAsAMember)
{
    const ryx_enc_key_type types[] = {RYX_ENC_KEY_TYPE_SIG_DILITHIUM, RYX_ENC_KEY_TYPE_SIG_TESLA,
                                      RYX_ENC_KEY_TYPE_SIG_BLISS,     RYX_ENC_KEY_TYPE_PICNIC,
                                      RYX_ENC_KEY_TYPE_SIG_FALCON,    RYX_ENC_KEY_TYPE_SIG_SPHINCSPLUS};
    std::vector<KeyPtr> m;
    for (ryx_enc_key_type t : types) {
        // The type number is part of the seed, so no two members are generated from the same one.
        m.push_back(member(t, "member of type " + std::to_string(t)));
        ASSERT_TRUE(m.back()) << t;
    }
    KeyPtr key = merged(std::move(m));
    ASSERT_TRUE(key);
    const Bytes container = containerOf(key.get(), kMsg);
    ASSERT_FALSE(container.empty());
    EXPECT_EQ(verify(container, kMsg), 0);
    EXPECT_NE(verify(container, Bytes{'x'}), 0);
    const Bytes blob = blobOf(container);
    EXPECT_EQ(blob[29], 6);
    for (size_t k = 0; k < 6; k++) {
        ryx_sign_hdr_t h;
        // Six order bytes move the headers to 30 + 6 = 36, and the last one starts at 36 + 5 * 14
        // = 106. Header k is compared with types[k], so the steps must run in the order the
        // members were merged.
        memcpy(&h, blob.data() + 36 + 14 * k, 14);
        EXPECT_EQ((uint32_t)h.type, ryx_sign_type_from_key_type(types[k])) << k;
    }
}
