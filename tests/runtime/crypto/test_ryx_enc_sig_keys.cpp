// Signature key types PICNIC, SIG_BLISS, SIG_TESLA and SIG_DILITHIUM through the registry:
// generation, signing and verification through the key, blob round trips and a table of
// tampered blobs for every reader.
#include "crypto_test_util.h"
#include "log_capture.h"
#include "sig/ryx_enc_sig_bliss.h"
#include "sig/ryx_enc_sig_dilithium.h"
#include "sig/ryx_enc_sig_picnic.h"
#include "sig/ryx_enc_sig_tesla.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

using ryx_test::Bytes;
using ryx_test::KeyPtr;
using ryx_test::LogCapture;

// The seed's size is passed along with its data, so a zero byte inside the string counts as part
// of the seed; the PICNIC seeds below need that. An empty string means no seed at all.
KeyPtr generate(ryx_enc_key_type type, const std::string &seed = std::string())
{
    return KeyPtr(ryx_enc_key_new_generate(type, nullptr, 0, seed.empty() ? nullptr : seed.data(), seed.size(), 0));
}

// Signs through the key into a record of deser_sig_size bytes and verifies it.
Bytes signRecord(ryx_enc_key_t *key, const Bytes &msg)
{
    // Only signing happens here; callers run verify_sign themselves. The vector holds the raw
    // signature record, and for the record schemes that record owns further memory, so the caller
    // must pass rec.data() to the scheme's freeSignature before dropping the vector.
    const uint64_t size = ryx_enc_calc_signature_unserialized_size(key);
    Bytes rec(size);
    // EXPECT is used because a fatal ASSERT needs a function that returns void. A failure is
    // reported, but the caller still gets the record.
    EXPECT_GT(size, 0u);
    EXPECT_EQ(key->get_sign(key, msg.data(), msg.size(), rec.data(), rec.size()), 0);
    return rec;
}

TEST(SigKeys, DilithiumAndTeslaGenerateTheirFixedKinds)
{
    // The type set here does not decide the kind: after setting 3 the generated keys still have
    // kind 1, and after setting 4 the tesla key below has kind 2.
    ryx_enc_sig_dilithium_set_type(3);
    KeyPtr d = generate(RYX_ENC_KEY_TYPE_SIG_DILITHIUM);
    ASSERT_TRUE(d);
    EXPECT_EQ(static_cast<dilithium_private_key_t *>(d->private_key)->kind, 1u);
    EXPECT_EQ(static_cast<dilithium_public_key_t *>(d->public_key)->kind, 1u);
    EXPECT_EQ(d->private_key_size, sizeof(dilithium_private_key_t));
    ryx_enc_sig_tesla_set_type(4);
    KeyPtr t = generate(RYX_ENC_KEY_TYPE_SIG_TESLA, "seed");
    ASSERT_TRUE(t);
    EXPECT_EQ(static_cast<tesla_public_key_t *>(t->public_key)->kind, 2u);
}

// One row per scheme for the loops below. freeSignature releases what a signature record owns and
// is meant for records lying in a Bytes buffer, where the record's own storage belongs to the
// vector.
struct Scheme {
    const char *name;
    ryx_enc_key_type type;
    std::function<void(void *)> freeSignature;
};

// PICNIC is left out and has its own tests: its signature is used there as a plain buffer with no
// delete call. The lambdas add the cast that each typed delete function needs.
const Scheme kRecordSchemes[] = {
    {"dilithium", RYX_ENC_KEY_TYPE_SIG_DILITHIUM, [](void *s) { dilithium_signature_delete((dilithium_signature_t *)s); }},
    {"tesla", RYX_ENC_KEY_TYPE_SIG_TESLA, [](void *s) { tesla_signature_delete((tesla_signature_t *)s); }},
    {"bliss", RYX_ENC_KEY_TYPE_SIG_BLISS, [](void *s) { bliss_signature_delete((bliss_signature_t *)s); }},
};

// Sign, verify, serialise the keys and the signature, read them back and verify again.
TEST(SigKeys, RecordSchemesSignVerifyAndRoundTripTheirBlobs)
{
    const Bytes msg = ryx_test::counting(77);
    for (const Scheme &s : kRecordSchemes) {
        SCOPED_TRACE(s.name);
        KeyPtr key = generate(s.type, "round trip");
        ASSERT_TRUE(key);
        Bytes rec = signRecord(key.get(), msg);
        EXPECT_EQ(key->verify_sign(key.get(), msg.data(), msg.size(), rec.data(), rec.size()), 0);
        Bytes other = msg;
        other[3] ^= 1;
        EXPECT_NE(key->verify_sign(key.get(), other.data(), other.size(), rec.data(), rec.size()), 0);

        // The row holds the readers, writers, size and delete functions for a key type, so one
        // loop body can drive all three schemes.
        const ryx_enc_key_callbacks *row = ryx_enc_key_row(s.type);
        size_t sig_len = 0, pub_len = 0, priv_len = 0;
        uint8_t *sig_blob = row->write_signature(rec.data(), &sig_len);
        uint8_t *pub_blob = row->write_public_key(key->public_key, &pub_len);
        uint8_t *priv_blob = row->write_private_key(key->private_key, &priv_len);
        ASSERT_TRUE(sig_blob && pub_blob && priv_blob);
        // The size function must announce exactly what the writer produces.
        EXPECT_EQ(pub_len, row->ser_public_key_size(key->public_key));
        EXPECT_EQ(priv_len, row->ser_private_key_size(key->private_key));

        // A key without key material that is given only the public record read from the blob.
        // Verifying with it shows that the blob carries all that verification needs. The record
        // stays with copy, so the test does not delete it.
        KeyPtr copy(ryx_enc_key_new(s.type));
        ASSERT_TRUE(copy);
        copy->public_key = row->read_public_key(pub_blob, pub_len);
        // This is the size of the record in memory, not pub_len, which is the length of the blob.
        copy->public_key_size = row->deser_public_key_size();
        void *sig_back = row->read_signature(sig_blob, sig_len);
        void *priv_back = row->read_private_key(priv_blob, priv_len);
        ASSERT_TRUE(copy->public_key && sig_back && priv_back);
        EXPECT_EQ(copy->verify_sign(copy.get(), msg.data(), msg.size(), sig_back, rec.size()), 0);
        // The private record is checked by writing it out a second time and comparing the bytes
        // with the first blob, which avoids comparing structs that may hold pointers.
        size_t again_len = 0;
        uint8_t *again = row->write_private_key(priv_back, &again_len);
        EXPECT_EQ(Bytes(again, again + again_len), Bytes(priv_blob, priv_blob + priv_len));
        free(again);
        row->private_key_delete(priv_back);
        // The record read back was allocated by the reader, so its contents are deleted first and
        // then the record is freed. rec below gets the first step only, since its storage is a
        // vector.
        row->signature_delete(sig_back);
        free(sig_back);
        s.freeSignature(rec.data());
        free(sig_blob);
        free(pub_blob);
        free(priv_blob);
    }
}

// Every reader refuses the same set of broken blobs, and never reads past the buffer.
TEST(SigKeys, ReadersRefuseTamperedBlobs)
{
    const Bytes msg = ryx_test::counting(5);
    for (const Scheme &s : kRecordSchemes) {
        SCOPED_TRACE(s.name);
        KeyPtr key = generate(s.type, "tamper");
        ASSERT_TRUE(key);
        Bytes rec = signRecord(key.get(), msg);
        const ryx_enc_key_callbacks *row = ryx_enc_key_row(s.type);
        // Pairs the untouched bytes of one blob with the reader that should refuse every damaged
        // form of it.
        struct Blob {
            const char *what;
            Bytes bytes;
            ryx_enc_callback_read_t read;
            ryx_enc_callback_delete_t del;
        };
        auto take = [](uint8_t *p, size_t n) { return ryx_test::takeBuffer(p, n); };
        size_t n = 0;
        std::vector<Blob> blobs;
        // Writing and taking are separate statements on purpose: the writer sets n, and inside a
        // single call the order in which the arguments are evaluated would not be fixed. n is
        // reused, so each blob has to be taken before the next write.
        uint8_t *b = row->write_signature(rec.data(), &n);
        blobs.push_back({"signature", take(b, n), row->read_signature, nullptr});
        b = row->write_public_key(key->public_key, &n);
        blobs.push_back({"public key", take(b, n), row->read_public_key, row->public_key_delete});
        b = row->write_private_key(key->private_key, &n);
        blobs.push_back({"private key", take(b, n), row->read_private_key, row->private_key_delete});
        for (const Blob &blob : blobs) {
            SCOPED_TRACE(blob.what);
            // change edits the blob in place. The total takes bytes 0 to 7 and the kind bytes 8 to
            // 11, lowest byte first. Setting byte 5 adds 2^40 to the total and leaves its low 32
            // bits right; setting byte 11 does the same to the kind, whose low byte stays valid.
            // The header case cuts to 20 or 12 bytes, depending on the size and on byte 13, and
            // writes the new size into byte 0.
            struct Case {
                const char *what;
                std::function<void(Bytes &)> change;
            } cases[] = {
                {"one byte short", [](Bytes &v) { v.pop_back(); }},
                {"one byte long", [](Bytes &v) { v.push_back(0); }},
                {"total one more", [](Bytes &v) { v[0] += 1; }},
                {"total upper half set", [](Bytes &v) { v[5] = 1; }},
                {"unknown kind", [](Bytes &v) { v[8] = 9; }},
                {"kind with its high byte set", [](Bytes &v) { v[11] = 0x98; }},
                {"header only", [](Bytes &v) { v.resize(v.size() > 20 && v[13] ? 20 : 12); v[0] = uint8_t(v.size()); }},
                {"empty", [](Bytes &v) { v.clear(); }},
            };
            for (const Case &c : cases) {
                // A new copy for each case keeps earlier changes out.
                Bytes v = blob.bytes;
                c.change(v);
                LogCapture log;
                Bytes copy = v; // the reader gets a buffer of exactly this size
                void *r = blob.read(copy.empty() ? nullptr : copy.data(), copy.size());
                EXPECT_EQ(r, nullptr) << c.what;
            }
        }
        s.freeSignature(rec.data());
    }
}

TEST(SigKeys, DilithiumReadsOlderPublicKeyBlobs)
{
    KeyPtr key(ryx_enc_key_new_generate(RYX_ENC_KEY_TYPE_SIG_DILITHIUM, nullptr, 0, "x", 1, 0));
    ASSERT_TRUE(key);
    dilithium_private_key_t *priv = static_cast<dilithium_private_key_t *>(key->private_key);
    (void)priv;
    // A kind-2 key in the older layout: 32-bit total, 32-bit kind, the key bytes from 12.
    Bytes blob(12 + 1472, 0x5A);
    // The total is 12 + 1472 = 1484. Read as one 64-bit little-endian number, the first eight
    // bytes would give 2 * 2^32 + 1484, which cannot match the buffer length. Bytes 8 to 11 are
    // not set and keep the 0x5A filling.
    const uint32_t total = uint32_t(blob.size());
    memcpy(blob.data(), &total, 4);
    const uint32_t kind = 2;
    memcpy(blob.data() + 4, &kind, 4);
    auto *pk = static_cast<dilithium_public_key_t *>(ryx_enc_sig_dilithium_read_public_key(blob.data(), blob.size()));
    ASSERT_NE(pk, nullptr);
    EXPECT_EQ(pk->kind, 2u);
    EXPECT_EQ(Bytes(pk->data, pk->data + 1472), Bytes(1472, 0x5A));
    dilithium_public_key_delete(pk);
}

TEST(SigKeys, TeslaShortBlobsLogTheirReason)
{
    // The lengths sit on an edge: a signature blob of 20 bytes gets past the first size check and
    // fails later, while 19 fails that check. The two log texts tell the cases apart. Each block
    // has its own LogCapture, so a line from one cannot satisfy the next.
    Bytes blob(20, 0);
    {
        LogCapture log;
        EXPECT_EQ(ryx_enc_sig_tesla_read_signature(blob.data(), 20), nullptr);
        EXPECT_TRUE(log.lines().join(QStringLiteral("\n")).contains(QStringLiteral("Memory allocation error")));
    }
    {
        LogCapture log;
        EXPECT_EQ(ryx_enc_sig_tesla_read_signature(blob.data(), 19), nullptr);
        EXPECT_TRUE(log.lines().join(QStringLiteral("\n")).contains(QStringLiteral("Sanity check error")));
    }
    {
        LogCapture log;
        EXPECT_EQ(ryx_enc_sig_tesla_read_public_key(blob.data(), 12), nullptr);
        EXPECT_TRUE(log.lines().join(QStringLiteral("\n")).contains(QStringLiteral("Memory allocation error")));
    }
}

TEST(SigKeys, PicnicSetComesFromTheFirstSeedByte)
{
    // The expected set is the first seed byte modulo 6, plus 1: 0 gives 1, 5 gives 6, and 255
    // gives 255 % 6 + 1 = 4. No seed gives 1. The literals are split because "\x05b" would be read
    // as one hex escape, and the zero byte is built by count because a conversion from a literal
    // stops at the first zero.
    struct Row {
        std::string seed;
        uint32_t set;
    } rows[] = {{std::string(1, '\x00') + "a", 1}, {"\x05" "b", 6}, {"\xff" "c", 4}, {"", 1}};
    for (const Row &r : rows) {
        KeyPtr key = generate(RYX_ENC_KEY_TYPE_PICNIC, r.seed);
        ASSERT_TRUE(key);
        EXPECT_EQ(key->private_key_size, 104u);
        EXPECT_EQ(key->public_key_size, 68u);
        ASSERT_EQ(key->inheritor_size, 4u);
        uint32_t word;
        // The inheritor is untyped memory holding one 32-bit word, so it is copied out rather than
        // read through a cast.
        memcpy(&word, key->inheritor, 4);
        EXPECT_EQ(word, r.set);
        EXPECT_EQ(static_cast<picnic_public_key_t *>(key->public_key)->params, r.set);
    }
}

TEST(SigKeys, PicnicSignsThroughTheKeyAndChecksTheInheritor)
{
    KeyPtr key = generate(RYX_ENC_KEY_TYPE_PICNIC);
    ASSERT_TRUE(key);
    const Bytes msg = ryx_test::counting(20);
    Bytes sig(ryx_enc_calc_signature_unserialized_size(key.get()));
    // This size belongs to parameter set 1, which a key without a seed gets.
    ASSERT_EQ(sig.size(), 34000u);
    ASSERT_EQ(key->get_sign(key.get(), msg.data(), msg.size(), sig.data(), sig.size()), 0);
    EXPECT_EQ(key->verify_sign(key.get(), msg.data(), msg.size(), sig.data(), sig.size()), 0);
    // The values just outside the valid sets 1 to 6. Only the inheritor word is overwritten; the
    // key records keep set 1.
    for (uint32_t bad : {0u, 7u}) {
        memcpy(key->inheritor, &bad, 4);
        LogCapture log;
        EXPECT_EQ(key->verify_sign(key.get(), msg.data(), msg.size(), sig.data(), sig.size()), -1);
        const QString text = log.lines().join(QStringLiteral("\n"));
        EXPECT_TRUE(text.contains(QStringLiteral("[WRN] [ryx_enc_picnic_sig]")) && text.contains(QStringLiteral("Sanity check error")))
            << text.toStdString();
    }
    // A parameter set in the inheritor that differs from the record's is refused as well.
    uint32_t other = 3;
    // Set 3 is valid in itself, so the refusal must come from comparing it with the set 1 stored
    // in the key record.
    memcpy(key->inheritor, &other, 4);
    EXPECT_EQ(key->verify_sign(key.get(), msg.data(), msg.size(), sig.data(), sig.size()), -1);
    // The update hook restores the word from the records.
    ryx_enc_key_update(key.get());
    EXPECT_EQ(key->verify_sign(key.get(), msg.data(), msg.size(), sig.data(), sig.size()), 0);
}

TEST(SigKeys, PicnicKeySurvivesTheSerialisedKeyForm)
{
    // First byte 2 gives set 2 % 6 + 1 = 3. The escape ends before the s, which is not a hex
    // digit.
    KeyPtr key = generate(RYX_ENC_KEY_TYPE_PICNIC, "\x02seed");
    ASSERT_TRUE(key);
    size_t size = 0;
    uint8_t *ser = ryx_enc_key_serialize(key.get(), &size);
    ASSERT_NE(ser, nullptr);
    KeyPtr back(ryx_enc_key_deserialize(ser, size));
    free(ser);
    ASSERT_TRUE(back);
    EXPECT_EQ(memcmp(back->private_key, key->private_key, 104), 0);
    const Bytes msg = ryx_test::counting(3);
    Bytes sig(ryx_enc_calc_signature_unserialized_size(back.get()));
    // The size is that of set 3, against 34000 for set 1, so the parameter set has survived
    // serialising along with the key bytes.
    ASSERT_EQ(sig.size(), 76740u);
    ASSERT_EQ(back->get_sign(back.get(), msg.data(), msg.size(), sig.data(), sig.size()), 0);
    // Signed with the restored key and verified with the original one, so the two must belong
    // together.
    EXPECT_EQ(key->verify_sign(key.get(), msg.data(), msg.size(), sig.data(), sig.size()), 0);
}

TEST(SigKeys, BlissPublicKeyIsDerivedFromThePrivateOne)
{
    KeyPtr key = generate(RYX_ENC_KEY_TYPE_SIG_BLISS, "derive");
    ASSERT_TRUE(key);
    // Zeroed on the stack and filled by the call below. Its contents are released by the delete
    // call at the end of the comparison, not by the key.
    bliss_public_key_t pub{};
    ASSERT_EQ(ryx_enc_gen_key_public(key.get(), &pub), 0);
    EXPECT_EQ(pub.kind, BLISS_B_IV);
    // 512 values of 4 bytes each, 2048 bytes. With the 12-byte header of total and kind this gives
    // the 2060 bytes of the public blob checked below.
    EXPECT_EQ(memcmp(pub.a, static_cast<bliss_public_key_t *>(key->public_key)->a, 512 * 4), 0);
    bliss_b_public_key_delete(&pub);
    size_t n = 0;
    uint8_t *blob = ryx_enc_sig_bliss_write_private_key(key->private_key, &n);
    EXPECT_EQ(n, 6156u);
    free(blob);
    blob = ryx_enc_sig_bliss_write_public_key(key->public_key, &n);
    EXPECT_EQ(n, 2060u);
    free(blob);
}

TEST(SigKeys, WritersRefuseNullRecords)
{
    for (ryx_enc_key_type type : {RYX_ENC_KEY_TYPE_SIG_DILITHIUM, RYX_ENC_KEY_TYPE_SIG_TESLA, RYX_ENC_KEY_TYPE_SIG_BLISS}) {
        const ryx_enc_key_callbacks *row = ryx_enc_key_row(type);
        // Starts at a value other than zero, so the check for 0 proves that the refusing writer
        // set it.
        size_t n = 99;
        LogCapture log;
        EXPECT_EQ(row->write_signature(nullptr, &n), nullptr);
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(row->write_public_key(nullptr, &n), nullptr);
        // The size pointer may be null too, and the writer must not store through it.
        EXPECT_EQ(row->write_private_key(nullptr, nullptr), nullptr);
        EXPECT_EQ(row->ser_private_key_size(nullptr), 0u);
        // At least one line for each of the three refused writes; the exact number is left open.
        EXPECT_GE(log.lines().size(), 3);
    }
}

} // namespace
