// Signature and public-key containers over Falcon and SPHINCS+ keys: creation with each hash
// type, verification with the container's key or a supplied one, what the checks refuse,
// distinct signers, information texts and the public-key container's text forms.
#include "crypto_test_util.h"
#include "log_capture.h"
#include "ryx_pkey.h"
#include "ryx_sign.h"
#include "ryx_string.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>

using namespace ryx_test;

namespace {

// Owns a container that the C library allocated and releases it with free. Copying would make two
// owners of one block, so the tests pass pointers to it. size and bytes read through p and need it
// to be non-null.
struct SignPtr {
    ryx_sign_t *p = nullptr;
    explicit SignPtr(ryx_sign_t *s) : p(s) {}
    ~SignPtr() { free(p); }
    size_t size() const { return (size_t)ryx_sign_get_size(p); }
    Bytes bytes() const { return Bytes((uint8_t *)p, (uint8_t *)p + size()); }
};

struct PkeyPtr {
    ryx_pkey_t *p = nullptr;
    explicit PkeyPtr(ryx_pkey_t *k) : p(k) {}
    ~PkeyPtr() { free(p); }
};

KeyPtr falconKey(const std::string &seed)
{
    return KeyPtr(ryx_enc_key_new_generate(RYX_ENC_KEY_TYPE_SIG_FALCON, nullptr, 0, seed.data(), seed.size(), 0));
}

const Bytes kMsg = {'s', 'i', 'g', 'n', 'e', 'd', ' ', 'b', 'y', 't', 'e', 's'};

// The container is taken by value, so the C call gets a mutable buffer that is separate from the
// caller's bytes. A null pkey leaves the container's own key field as the source of the key.
int verifyBytes(Bytes b, const Bytes &msg, ryx_pkey_t *pkey = nullptr)
{
    return ryx_sign_verify_by_pkey((ryx_sign_t *)b.data(), b.size(), msg.data(), msg.size(), pkey);
}

} // namespace

TEST(RyxSign, KeyFieldIsThePublicKeyOrItsHash)
{
    KeyPtr key = falconKey("signer one");
    ASSERT_TRUE(key);
    SignPtr plain(ryx_sign_create_with_hash_type(key.get(), kMsg.data(), kMsg.size(), RYX_SIGN_HASH_TYPE_SHA3));
    ASSERT_TRUE(plain.p);
    const ryx_sign_hdr_t header = plain.p->header; // packed: fields are read by value
    EXPECT_EQ(uint32_t(header.type), (uint32_t)RYX_SIGN_TYPE_FALCON);
    EXPECT_EQ(int(header.hash_type), RYX_SIGN_HASH_TYPE_SHA3);
    size_t n = 0;
    uint8_t *pub = ryx_enc_key_serialize_pub_key(key.get(), &n);
    // The key field comes first in pkey_n_sign and the signature after it, so a comparison from
    // the start of the array covers the key alone.
    ASSERT_EQ((size_t)header.sign_pkey_size, n);
    EXPECT_EQ(memcmp(plain.p->pkey_n_sign, pub, n), 0);
    free(pub);
    EXPECT_EQ(ryx_sign_check(plain.p, plain.size()), 0);
    EXPECT_EQ(ryx_sign_verify(plain.p, plain.size(), kMsg.data(), kMsg.size()), 0);
    Bytes other = kMsg;
    other[0] ^= 1;
    EXPECT_NE(ryx_sign_verify(plain.p, plain.size(), other.data(), other.size()), 0);

    // The flag 0x80 combined with SHA3, 0x01, gives the hash byte 0x81. The key field then holds a
    // 32-byte hash of the public key in place of the key.
    SignPtr hashed(ryx_sign_create_with_hash_type(key.get(), kMsg.data(), kMsg.size(),
                                                  RYX_SIGN_HASH_TYPE_SHA3 | RYX_PKEY_HASHING_FLAG));
    ASSERT_TRUE(hashed.p);
    const ryx_sign_hdr_t hashed_header = hashed.p->header;
    EXPECT_EQ(uint32_t(hashed_header.sign_pkey_size), 32u);
    EXPECT_EQ(int(hashed_header.hash_type), 0x81);
    PkeyPtr pkey(ryx_pkey_from_enc_key(key.get()));
    ASSERT_TRUE(pkey.p);
    EXPECT_EQ(ryx_sign_verify_by_pkey(hashed.p, hashed.size(), kMsg.data(), kMsg.size(), pkey.p), 0);
    // A hash cannot be turned back into a key, so verifying without a supplied key has nothing to
    // check against and returns -3.
    EXPECT_EQ(ryx_sign_verify(hashed.p, hashed.size(), kMsg.data(), kMsg.size()), -3);
    uint8_t a[32], b[32];
    // These calls return 1 for success, unlike the verify calls, where 0 is success. Both
    // container forms must give the same hash for one signer.
    ASSERT_EQ(ryx_sign_get_pkey_hash(plain.p, a), 1);
    ASSERT_EQ(ryx_sign_get_pkey_hash(hashed.p, b), 1);
    EXPECT_EQ(memcmp(a, b, 32), 0);
    // Another signer's public key does not verify.
    KeyPtr other_key = falconKey("signer two");
    PkeyPtr other_pkey(ryx_pkey_from_enc_key(other_key.get()));
    EXPECT_NE(ryx_sign_verify_by_pkey(plain.p, plain.size(), kMsg.data(), kMsg.size(), other_pkey.p), 0);
}

TEST(RyxSign, HashTypeRequests)
{
    KeyPtr key = falconKey("hash types");
    // Captured from before the first request, because the log must still be empty after the
    // default and no-hash requests. The requests that are expected to log therefore have to come
    // after that check.
    LogCapture log;
    SignPtr def(ryx_sign_create_with_hash_type(key.get(), kMsg.data(), kMsg.size(), RYX_SIGN_HASH_TYPE_DEFAULT));
    ASSERT_TRUE(def.p);
    EXPECT_EQ(uint8_t(def.p->header.hash_type), RYX_SIGN_HASH_TYPE_SHA3);
    SignPtr none(ryx_sign_create_with_hash_type(key.get(), kMsg.data(), kMsg.size(), RYX_SIGN_HASH_TYPE_NONE));
    ASSERT_TRUE(none.p);
    EXPECT_EQ(ryx_sign_verify(none.p, none.size(), kMsg.data(), kMsg.size()), 0);
    EXPECT_TRUE(log.lines().isEmpty());
    EXPECT_EQ(ryx_sign_create_with_hash_type(key.get(), kMsg.data(), kMsg.size(), RYX_PKEY_HASHING_FLAG), nullptr);
    EXPECT_TRUE(log.contains("[WRN] [ryx_sign] Sign with RYX_PKEY_HASHING_FLAG can't have RYX_SIGN_HASH_TYPE_NONE (0x00)"));
    EXPECT_EQ(ryx_sign_create_with_hash_type(key.get(), kMsg.data(), kMsg.size(), 0x05), nullptr);
    EXPECT_TRUE(log.contains("[ ! ] [ryx_sign] We can't hash with hash type 0x05"));
    // Falcon has no hashing of its own inside the signer as far as this request goes, so it is
    // replaced by SHA3 with a warning and signing still succeeds.
    SignPtr insign(ryx_sign_create_with_hash_type(key.get(), kMsg.data(), kMsg.size(), RYX_SIGN_HASH_TYPE_SIGN));
    ASSERT_TRUE(insign.p);
    EXPECT_EQ(uint8_t(insign.p->header.hash_type), RYX_SIGN_HASH_TYPE_SHA3);
    EXPECT_TRUE(log.contains("[WRN] [ryx_sign] SIG_FALCON enc key not use insign hashing, hash type change to default (0x01)"));
    // A well-formed container with hash byte 0x05 does not verify.
    Bytes b = def.bytes();
    // Offset 4 is the hash type byte. The sizes are untouched, so the container remains well
    // formed and the refusal has its own code, -5.
    b[4] = 0x05;
    EXPECT_EQ(verifyBytes(b, kMsg), -5);
}

// What the check refuses before any field is read.
TEST(RyxSign, MalformedContainersAreRefused)
{
    KeyPtr key = falconKey("tamper");
    SignPtr sign(ryx_sign_create(key.get(), kMsg.data(), kMsg.size()));
    ASSERT_TRUE(sign.p);
    const Bytes good = sign.bytes();
    KeyPtr sph(ryx_enc_key_new_generate(RYX_ENC_KEY_TYPE_SIG_SPHINCSPLUS, nullptr, 0, "s", 1, 0));
    PkeyPtr sph_pkey(ryx_pkey_from_enc_key(sph.get()));
    struct Case {
        const char *what;
        std::function<Bytes(Bytes)> change;
    };
    auto put32 = [](Bytes &b, size_t at, uint32_t v) { memcpy(b.data() + at, &v, 4); };
    // Every case gets a fresh copy of the good container. The signature size is at offset 6 and
    // the key size at 10, chosen to overflow 32-bit sums: 14 + 0xFFFFFFFF wraps to 13, and 14 +
    // 0xFFFFFFF0 is 0xFFFFFFFE, which wraps once the signature size is added. Offset 5 must be
    // zero. Setting 0x80 at offset 4 claims a 32-byte key hash while the field still holds the
    // full key.
    const Case cases[] = {
        {"empty", [](Bytes) { return Bytes(); }},
        {"11 bytes", [](Bytes b) { return Bytes(b.begin(), b.begin() + 11); }},
        {"header only", [](Bytes b) { return Bytes(b.begin(), b.begin() + 14); }},
        {"one short", [](Bytes b) { b.pop_back(); return b; }},
        {"one long", [](Bytes b) { b.push_back(0); return b; }},
        {"key size wraps", [&](Bytes b) { put32(b, 10, 0xFFFFFFF0u); return b; }},
        {"signature size wraps", [&](Bytes b) { put32(b, 6, 0xFFFFFFFFu); return b; }},
        {"reserved byte", [](Bytes b) { b[5] = 1; return b; }},
        {"unknown type", [&](Bytes b) { put32(b, 0, 0x0777); return b; }},
        {"flag without a hash", [](Bytes b) { b[4] |= 0x80; return b; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bad = c.change(good);
        // The empty case skips the direct check and is tried through verification only.
        if (!bad.empty()) {
            EXPECT_NE(ryx_sign_check((ryx_sign_t *)bad.data(), bad.size()), 0);
        }
        EXPECT_NE(verifyBytes(bad, kMsg), 0);
    }
    // The unchanged container still verifies, so each refusal above is due to its edit.
    EXPECT_EQ(verifyBytes(good, kMsg), 0);
    // A supplied public key of another type.
    EXPECT_EQ(verifyBytes(good, kMsg, sph_pkey.p), -1);
}

TEST(RyxSign, DistinctSignersOfBackToBackContainers)
{
    KeyPtr a = falconKey("A"), b = falconKey("B");
    // Signer A made the first and third containers, over different messages, so three containers
    // have two distinct signers.
    SignPtr s1(ryx_sign_create(a.get(), "1", 1)), s2(ryx_sign_create(b.get(), "2", 1)), s3(ryx_sign_create(a.get(), "3", 1));
    Bytes buf;
    for (const SignPtr *s : {&s1, &s2, &s3}) {
        const Bytes x = s->bytes();
        buf.insert(buf.end(), x.begin(), x.end());
    }
    // The count goes in as a limit and comes back as the number found; 0 sets no limit, and 1
    // below stops at the first signer.
    size_t count = 0;
    ryx_sign_t **all = ryx_sign_get_unique_signs(buf.data(), buf.size(), &count);
    ASSERT_EQ(count, 2u);
    // The entries point into buf, at the first container of each signer, and are not copies. Only
    // the array is freed, and buf must outlive any use of the entries.
    EXPECT_EQ((uint8_t *)all[0], buf.data());
    EXPECT_EQ((uint8_t *)all[1], buf.data() + s1.size());
    free(all);
    count = 1;
    ryx_sign_t **one = ryx_sign_get_unique_signs(buf.data(), buf.size(), &count);
    EXPECT_EQ(count, 1u);
    free(one);
    count = 0;
    // Fourteen bytes are a header without its key and signature, so nothing is found and the
    // result is null.
    EXPECT_EQ(ryx_sign_get_unique_signs(buf.data(), 14, &count), nullptr);
    EXPECT_EQ(count, 0u);
    // A damaged second container ends the walk there.
    buf[s1.size() + 5] = 7;
    // The byte changed above is the reserved one at offset 5 of the second container. The first
    // container, already found by then, is still returned.
    count = 0;
    ryx_sign_t **first = ryx_sign_get_unique_signs(buf.data(), buf.size(), &count);
    EXPECT_EQ(count, 1u);
    free(first);
}

TEST(RyxSign, TypeNames)
{
    EXPECT_STREQ(ryx_sign_type_to_str(0x0F01), "sig_multi_combined");
    EXPECT_STREQ(ryx_sign_type_to_str(0), "UNDEFINED");
    EXPECT_EQ(ryx_sign_type_from_str("sig_falcon"), (uint32_t)RYX_SIGN_TYPE_FALCON);
    LogCapture log;
    // The name that 0x0F01 prints as is not accepted in the other direction: the lookup gives 0
    // and logs a warning.
    EXPECT_EQ(ryx_sign_type_from_str("sig_multi_combined"), 0u);
    EXPECT_EQ(ryx_sign_type_from_str(nullptr), 0u);
    // The whole log is compared, so each failed lookup must write exactly one line, in call order,
    // with a null name shown as "(null)".
    EXPECT_EQ(log.lines(), (QStringList{"[WRN] [ryx_sign] Wrong sign type string \"sig_multi_combined\"",
                                        "[WRN] [ryx_sign] Wrong sign type string \"(null)\""}));
    EXPECT_TRUE(ryx_sign_type_is_depricated(0x0101));
    EXPECT_FALSE(ryx_sign_type_is_depricated(0x0102));
    EXPECT_EQ(ryx_sign_type_to_key_type(0x0104), RYX_ENC_KEY_TYPE_SIG_SPHINCSPLUS);
    // A key type that does not sign maps to 0, the value that prints as UNDEFINED.
    EXPECT_EQ(ryx_sign_type_from_key_type(RYX_ENC_KEY_TYPE_IAES), 0u);
}

TEST(RyxSign, InformationTextAndJson)
{
    KeyPtr key = falconKey("info");
    SignPtr sign(ryx_sign_create(key.get(), kMsg.data(), kMsg.size()));
    ryx_string *text = ryx_string_new("");
    ryx_sign_get_information(sign.p, sign.size(), text, "hex");
    // Copied into a std::string so that the library's string can be released before the checks,
    // which may then print the text.
    const std::string t = text->str;
    ryx_string_free(text, 1);
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(t.rfind("Signature: \n\tType: sig_falcon\n\tPublic key hash: 0x", 0), 0u) << t;
    EXPECT_NE(t.find("\tPublic key size: 917\n\tSignature size: "), std::string::npos) << t;
    ryx_string *bad = ryx_string_new("");
    // A null signature still yields the heading, followed by the corruption notice, so the
    // caller's string is never left empty.
    ryx_sign_get_information(nullptr, 0, bad, "hex");
    EXPECT_STREQ(bad->str, "Signature: \n! Corrupted signature data\n");
    ryx_string_free(bad, 1);
    json_object *out = json_object_new_object();
    ryx_sign_get_information_json(nullptr, sign.p, sign.size(), out, "base58", 2);
    EXPECT_STREQ(json_object_get_string(json_object_object_get(out, "sig_type")), "sig_falcon");
    EXPECT_EQ(json_object_get_uint64(json_object_object_get(out, "pkey_size")), 917u);
    EXPECT_NE(json_object_object_get(out, "pkey_hash"), nullptr);
    // Releases the root object and the members it holds; the values looked up above are borrowed
    // from it and must not be released separately.
    json_object_put(out);
}

TEST(RyxPkey, ContainerFromKeyAndItsTextForms)
{
    KeyPtr key = falconKey("pkey");
    PkeyPtr pkey(ryx_pkey_from_enc_key(key.get()));
    ASSERT_TRUE(pkey.p);
    const uint8_t *raw = (const uint8_t *)pkey.p;
    EXPECT_EQ(Bytes(raw, raw + 4), (Bytes{0x05, 0x09, 0x00, 0x00}));
    EXPECT_EQ(uint32_t(pkey.p->header.size), 917u);
    for (const char *format : {"hex", "base58"}) {
        SCOPED_TRACE(format);
        char *text = ryx_pkey_to_str(pkey.p, format);
        ASSERT_TRUE(text);
        // The format is not passed back in, so the parser has to tell hex from base58 by the text
        // itself.
        PkeyPtr back(ryx_pkey_get_from_str(text));
        free(text);
        ASSERT_TRUE(back.p);
        EXPECT_EQ(memcmp(back.p, pkey.p, ryx_pkey_get_size(pkey.p)), 0);
    }
    LogCapture log;
    // A bare prefix is refused without logging. The two refusals after it log one error each,
    // which is the count of 2 checked below.
    EXPECT_EQ(ryx_pkey_get_from_hex_str("0x"), nullptr);
    EXPECT_TRUE(log.lines().isEmpty());
    EXPECT_EQ(ryx_pkey_get_from_hex_str("0x05090000"), nullptr);
    char *hex = ryx_pkey_to_hex_str(pkey.p);
    std::string shorter(hex);
    free(hex);
    // Two hex digits are one byte, so the text now holds one byte less than the size in its header
    // promises.
    shorter.resize(shorter.size() - 2);
    EXPECT_EQ(ryx_pkey_get_from_hex_str(shorter.c_str()), nullptr);
    EXPECT_EQ(log.lines().count(QStringLiteral("[ERR] [chain_key] Error in read pkey from hex string")), 2);
    // Cut from a container made with the hashing flag, it holds the key's hash.
    SignPtr hashed(ryx_sign_create_with_hash_type(key.get(), kMsg.data(), kMsg.size(), 0x81));
    // The cut container keeps the signer's key type but has a size of 32, because its body is the
    // hash from the signature's key field. It must equal the hash computed from the full public
    // key.
    PkeyPtr cut(ryx_pkey_get_from_sign(hashed.p));
    ASSERT_TRUE(cut.p);
    EXPECT_EQ(uint16_t(cut.p->header.type), RYX_PKEY_TYPE_SIGN_FALCON);
    EXPECT_EQ(uint32_t(cut.p->header.size), 32u);
    uint8_t h[32];
    ASSERT_EQ(ryx_pkey_get_hash(pkey.p, h), 1);
    EXPECT_EQ(memcmp(h, cut.p->pkey, 32), 0);
}
