// Falcon and SPHINCS+ key types through the registry: generation, signing, verification,
// signed messages, blobs and what the blob readers refuse.
#include "crypto_test_util.h"
#include "kat_drbg.h"
#include "log_capture.h"
#include "sig/ryx_enc_sig_falcon.h"
#include "sig/ryx_enc_sig_sphincsplus.h"
#include "ryx_falcon.h"
#include "ryx_sphincsplus.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>

using namespace ryx_test;

namespace {

// An empty seed goes in as a null pointer with size 0, so the key is not tied to a fixed seed. The
// tests that need the same key twice, or stable blobs, pass text instead.
KeyPtr generate(ryx_enc_key_type type, const std::string &seed = {})
{
    return KeyPtr(ryx_enc_key_new_generate(type, nullptr, 0, seed.empty() ? nullptr : seed.data(), seed.size(), 0));
}

// Holds a signature record for the length of a test. rec starts zeroed, so the destructor also has
// a defined record to work on when get_sign refused the call and filled nothing. The delete call
// releases what the record points to, not the record, which is a member here; for a record on the
// heap the tests call free afterwards.
struct FalconSig {
    falcon_signature_t rec{};
    ~FalconSig() { falcon_signature_delete(&rec); }
};

// Works like FalconSig. Because the destructor releases sig_data, two of these must never share
// one data buffer; a test that wants a changed copy has to allocate its own.
struct SphincsSig {
    sphincsplus_signature_t rec{};
    ~SphincsSig() { sphincsplus_signature_delete(&rec); }
};

// Takes over a buffer returned by one of the write functions, which fill n through their second
// argument. free accepts the initial null, so an unused Blob needs no special case. bytes()
// returns a copy, which lets tests damage the result and keep the original blob for the next case.
struct Blob {
    uint8_t *p = nullptr;
    size_t n = 0;
    ~Blob() { free(p); }
    Bytes bytes() const { return Bytes(p, p + n); }
};

// Overwrites eight bytes from offset at, lowest byte first: 917 is 0x395 and becomes 95 03
// followed by six zero bytes. The caller must make sure that at + 8 does not exceed the size of b,
// since the vector is neither grown nor checked.
void putLe64(Bytes &b, size_t at, uint64_t v)
{
    for (int i = 0; i < 8; i++)
        b[at + i] = uint8_t(v >> (8 * i));
}

// The four-byte form of putLe64, used for the degree, kind and type fields; it needs at + 4 bytes
// to be present.
void putLe32(Bytes &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[at + i] = uint8_t(v >> (8 * i));
}

// Thirteen bytes. The message must not be empty, because tests flip a bit in its first, third or
// last byte and one test expects an empty message to be refused.
const Bytes kMessage = {'i', 'n', 'v', 'e', 'n', 't', 'e', 'd', ' ', 'n', 'o', 't', 'e'};

} // namespace

// Every kind at both degrees signs and verifies; the record carries the key's fields, and a
// changed message, a flipped signature bit or another kind's record fail.
TEST(RyxEncSigFalcon, EveryKindAndDegreeSignsAndVerifies)
{
    // The setters take no key: they change what later key generation uses, so both must run before
    // generate and the last values stay in force after the loop.
    for (uint32_t degree : {9u, 10u}) {
        for (uint32_t kind : {1u, 2u, 3u}) {
            SCOPED_TRACE("degree " + std::to_string(degree) + " kind " + std::to_string(kind));
            // A setter returns the value in force after the call, so getting the argument back
            // means it was accepted.
            ASSERT_EQ(ryx_enc_sig_falcon_set_degree(degree), degree);
            ASSERT_EQ(ryx_enc_sig_falcon_set_kind(kind), kind);
            KeyPtr key = generate(RYX_ENC_KEY_TYPE_SIG_FALCON);
            ASSERT_TRUE(key);
            EXPECT_EQ(key->private_key_size, sizeof(falcon_private_key_t));
            FalconSig sig;
            ASSERT_EQ(key->get_sign(key.get(), kMessage.data(), kMessage.size(), &sig.rec, sizeof(sig.rec)), 0);
            EXPECT_EQ(sig.rec.degree, degree);
            EXPECT_EQ(sig.rec.kind, kind);
            // Kind 2 is the one whose length is checked, as it must equal the padded size for the
            // degree.
            if (kind == 2) {
                EXPECT_EQ(sig.rec.sig_len, ryx_falcon_sig_padded_size(degree));
            }
            EXPECT_EQ(key->verify_sign(key.get(), kMessage.data(), kMessage.size(), &sig.rec, sizeof(sig.rec)), 0);
            Bytes other = kMessage;
            other[0] ^= 1;
            // Opened after the successful verification, so the lines it holds come from the
            // failing calls only.
            LogCapture log;
            EXPECT_NE(key->verify_sign(key.get(), other.data(), other.size(), &sig.rec, sizeof(sig.rec)), 0);
            EXPECT_TRUE(log.contains("[ERR] [ryx_enc_sig_falcon] Failed to verify signature"));
            // The byte in the middle of the signature is changed with XOR, and the same XOR below
            // puts it back. Without that, the kind check that follows would fail for two reasons
            // at once.
            sig.rec.sig_data[sig.rec.sig_len / 2] ^= 0x20;
            EXPECT_NE(key->verify_sign(key.get(), kMessage.data(), kMessage.size(), &sig.rec, sizeof(sig.rec)), 0);
            sig.rec.sig_data[sig.rec.sig_len / 2] ^= 0x20;
            // Picks another valid kind: 1 becomes 2, 2 becomes 3 and 3 becomes 1. The mismatch
            // must give -1 without a log line, which is why the earlier failures are cleared from
            // the log first.
            sig.rec.kind = kind % 3 + 1;
            log.clear();
            EXPECT_EQ(key->verify_sign(key.get(), kMessage.data(), kMessage.size(), &sig.rec, sizeof(sig.rec)), -1);
            EXPECT_TRUE(log.lines().isEmpty());
        }
    }
    // Back to degree 9 and kind 1, which SettersKeepTheirValueOnBadInput expects to find and which
    // the fixed blob sizes in later tests rely on.
    ryx_enc_sig_falcon_set_degree(9);
    ryx_enc_sig_falcon_set_kind(1);
}

// A key made from a seed is the published generator's key, also for the known-answer entries
// whose first solvable candidate that generator gives up on: the seed is the 48 bytes the
// file's generator drew for the entry.
TEST(RyxEncSigFalcon, SeededKeysAreThePublishedGeneratorsKeys)
{
    // The order matters: the array is indexed with degree - 9, so degree 9 picks the first file
    // and degree 10 the second.
    const std::vector<KatEntry> files[2] = {readKatFile(katPath("falcon-r3/falcon512-KAT.rsp")),
                                            readKatFile(katPath("falcon-r3/falcon1024-KAT.rsp"))};
    const struct {
        uint32_t degree;
        size_t entry;
    } cases[] = {{9, 50}, {10, 42}, {10, 61}, {10, 65}, {10, 83}};
    for (const auto &c : cases) {
        SCOPED_TRACE("degree " + std::to_string(c.degree) + " entry " + std::to_string(c.entry));
        const std::vector<KatEntry> &entries = files[c.degree - 9];
        // Guards the index below, whose highest value is 83, and shows that the whole file was
        // parsed.
        ASSERT_EQ(entries.size(), 100u);
        const KatEntry &e = entries[c.entry];
        // The entry's own seed starts the generator and the key seed is its first 48 bytes of
        // output, so no other bytes may be drawn before them. The decoded hex is a temporary that
        // lives until the end of this statement, long enough for the pointer passed to KatDrbg.
        const Bytes seed = KatDrbg(katHex(e.at("seed")).data()).bytes(48);
        ASSERT_EQ(ryx_enc_sig_falcon_set_degree(c.degree), c.degree);
        // Called directly because generate takes its seed as a std::string and this one is a
        // Bytes.
        KeyPtr key(ryx_enc_key_new_generate(RYX_ENC_KEY_TYPE_SIG_FALCON, nullptr, 0, seed.data(), seed.size(), 0));
        ASSERT_TRUE(key);
        const auto *priv = static_cast<const falcon_private_key_t *>(key->private_key);
        const auto *pub = static_cast<const falcon_public_key_t *>(key->public_key);
        // Only the length belonging to the degree is compared, not the whole data member of the
        // record.
        EXPECT_EQ(Bytes(priv->data, priv->data + ryx_falcon_privkey_size(c.degree)), katHex(e.at("sk")));
        EXPECT_EQ(Bytes(pub->data, pub->data + ryx_falcon_pubkey_size(c.degree)), katHex(e.at("pk")));
    }
    // The kind was not touched in this test, so the degree alone is restored.
    ryx_enc_sig_falcon_set_degree(9);
}

TEST(RyxEncSigFalcon, SettersKeepTheirValueOnBadInput)
{
    LogCapture log;
    // A refused value leaves the old one in place and the setter returns that old one: 8 lies just
    // below the accepted degrees 9 and 10, so 9 comes back.
    EXPECT_EQ(ryx_enc_sig_falcon_set_degree(8), 9u);
    EXPECT_EQ(ryx_enc_sig_falcon_set_kind(4), 1u);
    EXPECT_EQ(ryx_enc_sig_falcon_set_type(2), 0u);
    // Comparing the whole list also fixes the order and that each refusal logs exactly one line.
    EXPECT_EQ(log.lines(), (QStringList{"[ERR] [ryx_enc_sig_falcon] Wrong falcon degree",
                                        "[ERR] [ryx_enc_sig_falcon] Wrong falcon kind",
                                        "[ERR] [ryx_enc_sig_falcon] Wrong falcon type"}));
}

TEST(RyxEncSigFalcon, SigningChecksTheRecordAndTheKey)
{
    KeyPtr key = generate(RYX_ENC_KEY_TYPE_SIG_FALCON, "seed");
    ASSERT_TRUE(key);
    FalconSig sig;
    LogCapture log;
    // The size passed must match the record: one byte less gives -10, a code distinct from the -11
    // for a bad key.
    EXPECT_EQ(key->get_sign(key.get(), kMessage.data(), kMessage.size(), &sig.rec, sizeof(sig.rec) - 1), -10);
    EXPECT_TRUE(log.contains("[ERR] [ryx_enc_sig_falcon] Invalid falcon signature size"));
    // Only the stored size changes, the key bytes stay as they are. It is put back at once so that
    // the next call can fail on the public key size alone.
    key->private_key_size--;
    EXPECT_EQ(key->get_sign(key.get(), kMessage.data(), kMessage.size(), &sig.rec, sizeof(sig.rec)), -11);
    key->private_key_size++;
    key->public_key_size--;
    // No signing call has succeeded, so the record is still zeroed; the key size check gives -11
    // all the same.
    EXPECT_EQ(key->verify_sign(key.get(), kMessage.data(), kMessage.size(), &sig.rec, sizeof(sig.rec)), -11);
    key->public_key_size++;
    // Two lines, one from signing with the short private key size and one from verifying with the
    // short public key size. The record size failure logs a different text and is not counted.
    EXPECT_EQ(log.lines("ERR").count(QStringLiteral("[ERR] [ryx_enc_sig_falcon] Invalid falcon key")), 2);
}

// Blobs read back to equal records; a key loaded from its serialised form still verifies.
TEST(RyxEncSigFalcon, BlobsRoundTrip)
{
    KeyPtr key = generate(RYX_ENC_KEY_TYPE_SIG_FALCON, "blob seed");
    ASSERT_TRUE(key);
    FalconSig sig;
    ASSERT_EQ(key->get_sign(key.get(), kMessage.data(), kMessage.size(), &sig.rec, sizeof(sig.rec)), 0);
    Blob b;
    b.p = ryx_enc_sig_falcon_write_signature(&sig.rec, &b.n);
    // The 28 bytes ahead of the signature are an 8-byte total, three 4-byte fields for degree,
    // kind and type, and an 8-byte signature length: 8 + 12 + 8. The tampering cases below use the
    // same offsets.
    ASSERT_EQ(b.n, sig.rec.sig_len + 28);
    falcon_signature_t *back = (falcon_signature_t *)ryx_enc_sig_falcon_read_signature(b.p, b.n);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->sig_len, sig.rec.sig_len);
    EXPECT_EQ(memcmp(back->sig_data, sig.rec.sig_data, sig.rec.sig_len), 0);
    EXPECT_EQ(back->degree, sig.rec.degree);
    falcon_signature_delete(back);
    free(back);

    size_t n = 0;
    uint8_t *whole = ryx_enc_key_serialize(key.get(), &n);
    ASSERT_TRUE(whole);
    KeyPtr loaded(ryx_enc_key_deserialize(whole, n));
    // Freed before the loaded key is used, so a key that still pointed into this buffer would show
    // up under ASan.
    free(whole);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->verify_sign(loaded.get(), kMessage.data(), kMessage.size(), &sig.rec, sizeof(sig.rec)), 0);
    const auto *a = (const falcon_private_key_t *)key->private_key, *c = (const falcon_private_key_t *)loaded->private_key;
    // 1281 is the private key length for degree 9, so this line depends on the degree being 9 when
    // the key was generated.
    EXPECT_EQ(memcmp(a->data, c->data, 1281), 0);
}

// What the readers refuse, each without a crash (ASan watches the reads).
TEST(RyxEncSigFalcon, TamperedBlobsAreRefused)
{
    KeyPtr key = generate(RYX_ENC_KEY_TYPE_SIG_FALCON, "tamper seed");
    ASSERT_TRUE(key);
    Blob pub, sigb;
    pub.p = ryx_enc_sig_falcon_write_public_key(key->public_key, &pub.n);
    // 917 bytes: an 8-byte total, 12 bytes of degree, kind and type, then 897 key bytes. There is
    // no separate length field, unlike in the signature blob.
    ASSERT_EQ(pub.n, 897u + 20);
    FalconSig sig;
    ASSERT_EQ(key->get_sign(key.get(), kMessage.data(), kMessage.size(), &sig.rec, sizeof(sig.rec)), 0);
    sigb.p = ryx_enc_sig_falcon_write_signature(&sig.rec, &sigb.n);
    // change gets its own copy of a good blob and returns the damaged one. signature selects both
    // the blob to start from and the reader to call. line is a fragment of the expected log text,
    // which ties each refusal to its reason.
    struct Case {
        const char *what;
        std::function<Bytes(Bytes)> change;
        bool signature;
        const char *line;
    };
    // The cases leave the total field alone unless they name it. So "one short" has 916 bytes but
    // still claims 917, and the log shows the claimed number first. "total high half" adds 2^32 to
    // the total, which keeps the low 32 bits right and would pass a reader that cut the value
    // down. "sig length off" stores size - 27 where size - 28 is right, one byte more than the
    // blob holds.
    const Case cases[] = {
        {"empty", [](Bytes) { return Bytes(); }, false, "Sanity check error"},
        {"11 bytes", [](Bytes b) { return Bytes(b.begin(), b.begin() + 11); }, false, "Sanity check error"},
        {"header only", [](Bytes b) { return Bytes(b.begin(), b.begin() + 20); }, false, "Memory allocation error"},
        {"one short", [](Bytes b) { b.pop_back(); return b; }, false, "Buflen  917 is not equal to sign size ( 916)"},
        {"one long", [](Bytes b) { b.push_back(0); return b; }, false, "Buflen  917 is not equal to sign size ( 918)"},
        {"total high half", [](Bytes b) { putLe64(b, 0, (uint64_t(1) << 32) + b.size()); return b; }, false, "Buflen"},
        {"degree 8", [](Bytes b) { putLe32(b, 8, 8); return b; }, false, "Degree 8 is not supported"},
        {"kind 4", [](Bytes b) { putLe32(b, 12, 4); return b; }, false, "Kind 4l is not supported"},
        {"type 2", [](Bytes b) { putLe32(b, 16, 2); return b; }, false, "Type 2l is not supported"},
        {"degree 10 bytes of 9",
         [](Bytes b) { putLe32(b, 8, 10); return b; }, false, "l_pkey_len 897 is not equal to expected size 1793"},
        {"sig 27 bytes", [](Bytes b) { return Bytes(b.begin(), b.begin() + 27); }, true, "Sanity check error"},
        {"sig header only", [](Bytes b) { return Bytes(b.begin(), b.begin() + 28); }, true, "Memory allocation error"},
        {"sig length off", [](Bytes b) { putLe64(b, 20, b.size() - 27); return b; }, true, "err code -1"},
        {"sig length high", [](Bytes b) { putLe64(b, 20, uint64_t(1) << 40); return b; }, true, "err code -1"},
        {"sig one short", [](Bytes b) { b.pop_back(); return b; }, true, "err code -1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Starts from the untouched blob every time, so changes do not add up from case to case.
        // An empty result is passed as null with size 0.
        const Bytes bad = c.change(c.signature ? sigb.bytes() : pub.bytes());
        LogCapture log;
        void *r = c.signature ? ryx_enc_sig_falcon_read_signature(bad.empty() ? nullptr : bad.data(), bad.size())
                              : ryx_enc_sig_falcon_read_public_key(bad.empty() ? nullptr : bad.data(), bad.size());
        EXPECT_EQ(r, nullptr);
        EXPECT_GE(log.indexOf(QString::fromUtf8(c.line)), 0) << log.lines().join('\n').toStdString();
    }
}

TEST(RyxEncSigSphincsplus, SignsVerifiesAndChecksParameters)
{
    KeyPtr key = generate(RYX_ENC_KEY_TYPE_SIG_SPHINCSPLUS);
    ASSERT_TRUE(key);
    SphincsSig sig;
    ASSERT_EQ(key->get_sign(key.get(), kMessage.data(), kMessage.size(), &sig.rec, sizeof(sig.rec)), 0);
    EXPECT_EQ(sig.rec.sig_len, 17088u);
    EXPECT_EQ(key->verify_sign(key.get(), kMessage.data(), kMessage.size(), &sig.rec, sizeof(sig.rec)), 0);
    Bytes other = kMessage;
    other.back() ^= 1;
    EXPECT_NE(key->verify_sign(key.get(), other.data(), other.size(), &sig.rec, sizeof(sig.rec)), 0);
    LogCapture log;
    // Any one of the 73 parameter bytes differing from the key's.
    for (size_t i = 0; i < sizeof(sphincsplus_param_record); i += 9) {
        SphincsSig changed;
        changed.rec.params = sig.rec.params;
        ((uint8_t *)&changed.rec.params)[i] ^= 1;
        changed.rec.sig_len = sig.rec.sig_len;
        // The copy needs its own malloc buffer because changed and sig each release their
        // sig_data. The signature bytes stay valid, so -3 can come only from the flipped parameter
        // bit.
        changed.rec.sig_data = (uint8_t *)malloc(sig.rec.sig_len);
        memcpy(changed.rec.sig_data, sig.rec.sig_data, sig.rec.sig_len);
        EXPECT_EQ(key->verify_sign(key.get(), kMessage.data(), kMessage.size(), &changed.rec, sizeof(changed.rec)), -3)
            << i;
    }
    EXPECT_TRUE(log.contains("[ERR] [ryx_enc_sig_sphincsplus] Sphincs key params have not equal sign params"));
    log.clear();
    SphincsSig empty;
    // An empty message gives -1 with a warning, a record size one too small gives -2 with an
    // error. The log was cleared just before, so exactly these two lines are expected, in this
    // order.
    EXPECT_EQ(key->get_sign(key.get(), kMessage.data(), 0, &empty.rec, sizeof(empty.rec)), -1);
    EXPECT_EQ(key->get_sign(key.get(), kMessage.data(), kMessage.size(), &empty.rec, sizeof(empty.rec) - 1), -2);
    ASSERT_EQ(log.lines().size(), 2);
    EXPECT_TRUE(log.lines()[0].startsWith("[WRN] [ryx_enc_sig_sphincsplus]"));
    EXPECT_TRUE(log.lines()[0].endsWith("Sanity check error"));
    EXPECT_EQ(log.lines()[1], QStringLiteral("[ERR] [ryx_enc_sig_sphincsplus] Bad signature size"));
}

// A signed message opens to its message; a changed byte opens to nothing and leaves the
// output as it was; an output too small for the message is refused.
TEST(RyxEncSigSphincsplus, SignedMessagesOpenOnlyWhenValid)
{
    KeyPtr key = generate(RYX_ENC_KEY_TYPE_SIG_SPHINCSPLUS, "invented seed");
    ASSERT_TRUE(key);
    SphincsSig sm;
    // Returns 17088 + 13 = 17101, the signature followed by the message. The last argument is
    // accepted at 17088, so it does not bound the returned length.
    ASSERT_EQ(key->encrypt_fast(key.get(), kMessage.data(), kMessage.size(), &sm.rec, 17088), 17088 + kMessage.size());
    // The 0xee filling makes a write visible: after a failed open every byte must still have this
    // value.
    Bytes out(17088, 0xee);
    EXPECT_EQ(key->decrypt_fast(key.get(), &sm.rec, sizeof(sm.rec), out.data(), out.size()), kMessage.size());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + kMessage.size()), kMessage);
    // Offset 17088 + 2 is past the signature, in the third byte of the message. The buffer is
    // refilled below because the successful open has already written the message into it.
    sm.rec.sig_data[17088 + 2] ^= 1;
    std::fill(out.begin(), out.end(), 0xee);
    LogCapture log;
    EXPECT_EQ(key->decrypt_fast(key.get(), &sm.rec, sizeof(sm.rec), out.data(), out.size()), 0u);
    EXPECT_TRUE(log.contains("[ERR] [ryx_enc_sig_sphincsplus] Failed to verify signature"));
    EXPECT_EQ(out, Bytes(17088, 0xee));
    EXPECT_EQ(key->decrypt_fast(key.get(), &sm.rec, sizeof(sm.rec), out.data(), 17087), 0u);
    EXPECT_EQ(key->encrypt_fast(key.get(), kMessage.data(), kMessage.size(), &sm.rec, 17087), 0u);
}

// Seeded keys repeat; blobs have their sizes and read back; readers refuse what is not whole.
TEST(RyxEncSigSphincsplus, BlobsRoundTripAndTamperingIsRefused)
{
    KeyPtr a = generate(RYX_ENC_KEY_TYPE_SIG_SPHINCSPLUS, "same seed"), b = generate(RYX_ENC_KEY_TYPE_SIG_SPHINCSPLUS, "same seed");
    ASSERT_TRUE(a && b);
    Blob pa, pb, sk, sb;
    pa.p = ryx_enc_sig_sphincsplus_write_public_key(a->public_key, &pa.n);
    pb.p = ryx_enc_sig_sphincsplus_write_public_key(b->public_key, &pb.n);
    sk.p = ryx_enc_sig_sphincsplus_write_private_key(a->private_key, &sk.n);
    // Blobs start with an 8-byte total and the 73 parameter bytes, 81 in all. Adding the 32 key
    // bytes gives 113, and the 64 private key bytes give 145.
    EXPECT_EQ(pa.n, 113u);
    EXPECT_EQ(sk.n, 145u);
    EXPECT_EQ(pa.bytes(), pb.bytes());
    SphincsSig sig;
    ASSERT_EQ(a->get_sign(a.get(), kMessage.data(), kMessage.size(), &sig.rec, sizeof(sig.rec)), 0);
    sb.p = ryx_enc_sig_sphincsplus_write_signature(&sig.rec, &sb.n);
    // The 89 bytes are the total, the parameters and an 8-byte signature length: 8 + 73 + 8.
    EXPECT_EQ(sb.n, 17088u + 89);
    auto *back = (sphincsplus_signature_t *)ryx_enc_sig_sphincsplus_read_signature(sb.p, sb.n);
    ASSERT_TRUE(back);
    EXPECT_EQ(a->verify_sign(a.get(), kMessage.data(), kMessage.size(), back, sizeof(*back)), 0);
    sphincsplus_signature_delete(back);
    free(back);
    auto *pub = (sphincsplus_public_key_t *)ryx_enc_sig_sphincsplus_read_public_key(pa.p, pa.n);
    ASSERT_TRUE(pub);
    EXPECT_EQ(memcmp(pub->data, ((sphincsplus_public_key_t *)a->public_key)->data, 32), 0);
    sphincsplus_public_key_delete(pub);

    const Bytes sigBytes = sb.bytes(), pubBytes = pa.bytes();
    LogCapture log;
    // The three lengths sit on edges: 80 is one less than the header, 81 is a header without a key
    // and 112 is one byte short of a whole blob.
    EXPECT_EQ(ryx_enc_sig_sphincsplus_read_public_key(pubBytes.data(), 80), nullptr);
    EXPECT_EQ(ryx_enc_sig_sphincsplus_read_public_key(pubBytes.data(), 81), nullptr);
    EXPECT_EQ(ryx_enc_sig_sphincsplus_read_public_key(pubBytes.data(), 112), nullptr);
    Bytes longer = pubBytes;
    longer.push_back(0);
    // The total is corrected to 114 so that it agrees with the buffer. The refusal then has to
    // come from the key length, 114 - 81 = 33, as the log line says.
    putLe64(longer, 0, longer.size());
    EXPECT_EQ(ryx_enc_sig_sphincsplus_read_public_key(longer.data(), longer.size()), nullptr);
    EXPECT_TRUE(log.contains("[ERR] [ryx_enc_sig_sphincsplus] ::read_public_key() l_pkey_len 33 is not equal to expected size 32"));
    EXPECT_EQ(ryx_enc_sig_sphincsplus_read_signature(sigBytes.data(), 88), nullptr);
    EXPECT_EQ(ryx_enc_sig_sphincsplus_read_signature(sigBytes.data(), sigBytes.size() - 1), nullptr);
    Bytes shortSig = sigBytes;
    // The signature length field sits at offset 81, after the total and the parameters. 17087 is
    // one less than the only length expected here, while the buffer keeps its full size.
    putLe64(shortSig, 8 + 73, 17087);
    EXPECT_EQ(ryx_enc_sig_sphincsplus_read_signature(shortSig.data(), shortSig.size()), nullptr);
    Bytes bigLen = sigBytes;
    // The low 32 bits still read 17088, so this is refused only if the length is compared in full
    // width.
    putLe64(bigLen, 8 + 73, (uint64_t(1) << 32) + 17088);
    EXPECT_EQ(ryx_enc_sig_sphincsplus_read_signature(bigLen.data(), bigLen.size()), nullptr);
    EXPECT_GE(log.indexOf("Error deserialise signature, err code -1"), 0);
}

TEST(RyxEncSigSphincsplus, SizeFunctions)
{
    // The 64 and 32 bytes are the key parts inside the 145-byte and 113-byte blobs checked above.
    EXPECT_EQ(ryx_enc_sig_sphincsplus_crypto_sign_secretkeybytes(), 64u);
    EXPECT_EQ(ryx_enc_sig_sphincsplus_crypto_sign_publickeybytes(), 32u);
    EXPECT_EQ(ryx_enc_sig_sphincsplus_crypto_sign_seedbytes(), 48u);
    EXPECT_EQ(ryx_enc_sig_sphincsplus_crypto_sign_bytes(), 17088u);
}
