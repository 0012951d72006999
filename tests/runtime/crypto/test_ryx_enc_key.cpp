// Key object and registry: names, creation by id, serialised keys and the generic fallbacks.
#include "crypto_test_util.h"
#include "log_capture.h"
#include "ryx_enc_key.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

using namespace ryx_test;

namespace {

// A key of empty row 9 holding plain bytes: every generic function takes the byte-copy path.
KeyPtr plainKey(const Bytes &priv, const Bytes &pub, const Bytes &inheritor, int32_t time)
{
    KeyPtr key(ryx_enc_key_new(9));
    // The parts are allocated with malloc because the key owns them and frees them on deletion. An
    // empty part is left as the new key has it, which is how tests get a key without a public
    // part.
    auto put = [](const Bytes &b, void *&ptr, size_t &size) {
        if (b.empty())
            return;
        ptr = malloc(b.size());
        memcpy(ptr, b.data(), b.size());
        size = b.size();
    };
    put(priv, key->private_key, key->private_key_size);
    put(pub, key->public_key, key->public_key_size);
    put(inheritor, key->inheritor, key->inheritor_size);
    key->last_used_time = time;
    return key;
}

Bytes serialized(ryx_enc_key_t *key)
{
    // n is filled in by the serializer and gives takeBuffer the length of the blob it takes over.
    size_t n = 0;
    uint8_t *p = ryx_enc_key_serialize(key, &n);
    return takeBuffer(p, n);
}

uint64_t le64(const Bytes &b, size_t at)
{
    uint64_t v = 0;
    // Goes from the highest byte down, so the result does not depend on the host's byte order.
    // Bytes 05 01 followed by six zeros give 1 after index 1, then 1 << 8 | 5 = 261.
    for (int i = 7; i >= 0; i--)
        v = v << 8 | b[at + i];
    return v;
}

void putLe64(Bytes &b, size_t at, uint64_t v)
{
    // The reverse of le64: 0x100000005 is stored as 05 00 00 00 01 00 00 00. The eight bytes from
    // at onward must already exist, since the vector is not grown.
    for (int i = 0; i < 8; i++)
        b[at + i] = uint8_t(v >> (8 * i));
}

} // namespace

TEST(RyxEncKeyRegistry, NamesAndIdsOfEveryTypedRow)
{
    const struct {
        int id;
        const char *name;
    } rows[] = {{0, "IAES"},          {1, "OAES"},        {2, "BF_CBC"},           {3, "BF_OFB"},
                {4, "GOST_OFB"},      {5, "KUZN_OFB"},    {6, "SALSA2012"},        {7, "SEED_OFB"},
                {8, "NEWHOPE_CPA_KEM"}, {11, "MSRLN"},    {18, "PICNIC"},          {19, "SIG_BLISS"},
                {20, "SIG_TESLA"},    {21, "SIG_DILITHIUM"}, {22, "SIG_RINGCT20"}, {23, "KYBER"},
                {24, "SIG_FALCON"},   {25, "SIG_SPHINCSPLUS"}, {26, "SIG_ECDSA"},  {27, "SIG_SHIPOVNIK"},
                {100, "MULTI_CHAINED"}};
    LogCapture log;
    int named = 0;
    for (const auto &r : rows) {
        EXPECT_STREQ(ryx_enc_get_type_name(r.id), r.name);
        // The lookup is checked in both directions, so two rows with swapped or duplicated names
        // would not pass.
        EXPECT_EQ(ryx_enc_key_type_find_by_name(r.name), r.id);
    }
    // Rows exist for the whole range 0 to 100, with a null name where no type is defined. Counting
    // the names catches one added to a row that the table above does not list.
    for (int id = 0; id <= 100; id++)
        named += ryx_enc_key_row(id)->name != nullptr;
    EXPECT_EQ(named, 21);
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST(RyxEncKeyRegistry, UnnamedIdsAndUnknownNames)
{
    LogCapture log;
    // 12 lies inside the table but has no name, while 101 and -1 lie outside it; the three get the
    // same answer and the same kind of warning.
    EXPECT_STREQ(ryx_enc_get_type_name(12), "undefined");
    EXPECT_STREQ(ryx_enc_get_type_name(101), "undefined");
    EXPECT_STREQ(ryx_enc_get_type_name(-1), "undefined");
    // "undefined" is the fallback text and not a name, so it must not resolve to one of the
    // unnamed rows.
    EXPECT_EQ(ryx_enc_key_type_find_by_name("undefined"), -1);
    // The lookup is case-sensitive: MSRLN exists, msrln does not.
    EXPECT_EQ(ryx_enc_key_type_find_by_name("msrln"), -1);
    EXPECT_EQ(ryx_enc_key_type_find_by_name(""), -1);
    EXPECT_EQ(ryx_enc_key_row(101), nullptr);
    const QStringList lines = log.lines();
    // Three failed name queries and three failed lookups make six lines, so ryx_enc_key_row
    // returns null for 101 without logging.
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines[0], QStringLiteral("[WRN] [ryx_enc_key] Name was not set for key type 12"));
    EXPECT_EQ(lines[1], QStringLiteral("[WRN] [ryx_enc_key] Name was not set for key type 101"));
    EXPECT_EQ(lines[3], QStringLiteral("[WRN] [ryx_enc_key] No key type with name undefined"));
    EXPECT_EQ(lines[4], QStringLiteral("[WRN] [ryx_enc_key] No key type with name msrln"));
}

TEST(RyxEncKeyRegistry, NewRefusesIdsOutsideTheTable)
{
    for (int id : {-1, 101, 1000, -7}) {
        LogCapture log;
        EXPECT_EQ(ryx_enc_key_new(id), nullptr) << id;
        EXPECT_EQ(ryx_enc_key_new_generate(id, nullptr, 0, nullptr, 0, 0), nullptr) << id;
        // One line for each of the two calls: generation with a bad id stops at the same check and
        // adds no message of its own.
        ASSERT_EQ(log.lines().size(), 2);
        EXPECT_TRUE(log.lines()[0].endsWith(QStringLiteral("] Sanity check error")));
    }
}

TEST(RyxEncKeyRegistry, EmptyRowKeyHasNoOperationsAndIsFreedOnce)
{
    LogCapture log;
    // A raw pointer, because the test deletes the key itself; a KeyPtr would delete it a second
    // time.
    ryx_enc_key_t *key = ryx_enc_key_new(9);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->type, 9);
    EXPECT_EQ(key->encrypt, nullptr);
    EXPECT_EQ(key->encrypt_fast, nullptr);
    EXPECT_EQ(key->get_sign, nullptr);
    EXPECT_EQ(key->gen_bob_shared_key, nullptr);
    // The row has no delete callback, so the generic code has to free these parts. The public key
    // is left null, which deletion must also cope with, and pbk_list is set without a size.
    key->private_key = malloc(5);
    key->private_key_size = 5;
    key->pbk_list = malloc(3);
    key->inheritor = malloc(2);
    ryx_enc_key_delete(key); // LeakSanitizer reports anything left behind
    // The warning is logged because the row lacks the callback, even though the plain parts set
    // above are released.
    EXPECT_TRUE(log.contains(QStringLiteral("[WRN] [ryx_enc_key] No callback for key delete to undefined enc key. "
                                            "LEAKS CAUTION!")));
    ryx_enc_key_delete(nullptr);
    EXPECT_TRUE(log.lines().last().endsWith(QStringLiteral("] Sanity check error")));
}

TEST(RyxEncKeySerialize, HeaderFieldsAndPartsInOrder)
{
    LogCapture log;
    // The parts differ in length and start value, so a swapped order or a mixed-up size shows in
    // the blob. The negative time tests how a 32-bit value is widened.
    KeyPtr key = plainKey(counting(5, 0x10), counting(3, 0x20), counting(2, 0x30), -5);
    const Bytes blob = serialized(key.get());
    // 44 header bytes plus 5 + 3 + 2 make 54.
    ASSERT_EQ(blob.size(), 44u + 5 + 3 + 2);
    EXPECT_EQ(le64(blob, 0), blob.size());
    EXPECT_EQ(le64(blob, 8), 5u);
    EXPECT_EQ(le64(blob, 16), 3u);
    EXPECT_EQ(le64(blob, 24), 2u);
    // In 64 bits -5 is 0xFFFFFFFFFFFFFFFB; without sign extension the field would read
    // 0x00000000FFFFFFFB.
    EXPECT_EQ(le64(blob, 32), uint64_t(int64_t(-5))); // sign-extended
    // The type is a 4-byte field at offset 40 and ends the header, so the parts start at 44:
    // private key, public key, inheritor.
    EXPECT_EQ(toHex(blob.data() + 40, 4), "09000000");
    EXPECT_EQ(toHex(blob.data() + 44, 10), "10111213142021223031");

    KeyPtr back(ryx_enc_key_deserialize(blob.data(), blob.size()));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->type, 9);
    EXPECT_EQ(back->last_used_time, -5);
    // Serialising must work without a size pointer. The result is passed to takeBuffer with length
    // 0, so only its release matters here and the comparison is with an empty string.
    EXPECT_EQ(takeBuffer(ryx_enc_key_serialize(back.get(), nullptr), 0), Bytes()); // out size may be none
    EXPECT_EQ(serialized(back.get()), blob);
    KeyPtr copy(ryx_enc_key_dup(key.get()));
    ASSERT_NE(copy, nullptr);
    // Equal blobs mean that the copy carries the type, the time and the three parts.
    EXPECT_EQ(serialized(copy.get()), blob);
}

TEST(RyxEncKeySerialize, MissingPublicKeyIsSkipped)
{
    LogCapture log;
    KeyPtr key = plainKey(counting(4), {}, {}, 7);
    const Bytes blob = serialized(key.get());
    // 44 header bytes plus the 4-byte private key; the two missing parts add nothing but a size of
    // 0.
    ASSERT_EQ(blob.size(), 48u);
    EXPECT_EQ(le64(blob, 16), 0u);
    // The public-key function was asked and found nothing.
    EXPECT_EQ(log.lines(QStringLiteral("WRN")).size(), 1);
    KeyPtr back(ryx_enc_key_deserialize(blob.data(), blob.size()));
    ASSERT_NE(back, nullptr);
    // A size of 0 in the header reads back as a null part and not as an empty allocation.
    EXPECT_EQ(back->public_key, nullptr);
    EXPECT_EQ(toHex((uint8_t *)back->private_key, back->private_key_size), "00010203");
}

TEST(RyxEncKeySerialize, TamperedBlobsAreRefused)
{
    KeyPtr key = plainKey(counting(5), counting(3), counting(2), 1);
    const Bytes good = serialized(key.get());
    // Overwrites one 8-byte header field in a fresh copy of the good blob, so each case differs
    // from it in a single place.
    auto with = [&](size_t at, uint64_t v) {
        Bytes b = good;
        putLe64(b, at, v);
        return b;
    };
    Bytes longer = good;
    longer.push_back(0);
    Bytes type101 = good, typeHigh = good;
    // The type field occupies bytes 40 to 43, lowest first. 101 is the first id past the table,
    // and 0x80 in byte 43 gives 0x80000009, which is negative as a signed 32-bit number.
    type101[40] = 101;
    typeHigh[43] = 0x80;
    // The size is kept apart from the blob so that a case can claim fewer bytes than it holds. The
    // good blob has 54. 0x100000005 has the right 5 in its low 32 bits, so cutting it to 32 bits
    // would hide the change. A public size of 2^64 - 2 wraps the sum to 49, which is below 54 and
    // would pass a plain upper bound. An inheritor of 3 needs 55.
    const struct {
        const char *what;
        Bytes blob;
        size_t size;
        const char *line;
    } cases[] = {
        {"empty", good, 0, "Sanity check error"},
        {"header less a byte", good, 43, "Sanity check error"},
        {"header only", good, 44, "Enc_key pub and priv keys deserialisation error"},
        {"exact less one", good, good.size() - 1, "Enc_key pub and priv keys deserialisation error"},
        {"exact plus one", longer, longer.size(), "Enc_key pub and priv keys deserialisation error"},
        {"private size with high bits", with(8, 0x100000005ULL), good.size(),
         "Enc_key pub and priv keys deserialisation error"},
        {"public size wraps the sum", with(16, ~uint64_t(0) - 1), good.size(),
         "Enc_key pub and priv keys deserialisation error"},
        {"inheritor past the end", with(24, 3), good.size(), "Enc_key pub and priv keys deserialisation error"},
        {"total field differs", with(0, good.size() + 1), good.size(),
         "Enc_key pub and priv keys deserialisation error"},
        {"unknown type id", type101, good.size(), "Enc_key type deserialisation error"},
        {"type id with high bit", typeHigh, good.size(), "Enc_key type deserialisation error"},
    };
    for (const auto &c : cases) {
        LogCapture log;
        EXPECT_EQ(ryx_enc_key_deserialize(c.blob.data(), c.size), nullptr) << c.what;
        // The line is searched for in the whole log, so other messages around it do not matter.
        EXPECT_GE(log.indexOf(QString::fromLatin1(c.line)), 0) << c.what;
    }
    LogCapture log;
    EXPECT_EQ(ryx_enc_key_deserialize(nullptr, 100), nullptr);
    // The unmodified blob still loads, so the refusals above come from the changes made and not
    // from a flaw in the base blob.
    KeyPtr fine(ryx_enc_key_deserialize(good.data(), good.size()));
    EXPECT_NE(fine, nullptr);
}

TEST(RyxEncKeyBlobs, PlainPartIsOverwrittenInPlaceOrReplaced)
{
    LogCapture log;
    KeyPtr key = plainKey(counting(4), {}, {}, 0);
    void *before = key->private_key;
    const Bytes four = hexBytes("a1a2a3a4"), six = hexBytes("b1b2b3b4b5b6");
    EXPECT_EQ(ryx_enc_key_deserialize_priv_key(key.get(), four.data(), 4), 0);
    // Data of the same size reuses the buffer, so pointers to the part stay valid. With another
    // size the buffer may be replaced, and a pointer saved earlier must not be used again.
    EXPECT_EQ(key->private_key, before);
    EXPECT_EQ(toHex((uint8_t *)key->private_key, 4), "a1a2a3a4");
    EXPECT_EQ(ryx_enc_key_deserialize_priv_key(key.get(), six.data(), 6), 0);
    EXPECT_EQ(key->private_key_size, 6u);
    EXPECT_EQ(toHex((uint8_t *)key->private_key, 6), "b1b2b3b4b5b6");
    // The key had no public part, so this call creates one from nothing.
    EXPECT_EQ(ryx_enc_key_deserialize_pub_key(key.get(), four.data(), 4), 0);
    EXPECT_EQ(key->public_key_size, 4u);
    EXPECT_TRUE(log.lines().isEmpty());

    // A size of 0 is an error and not a way to clear the part; it is reported as a failed
    // allocation.
    EXPECT_EQ(ryx_enc_key_deserialize_priv_key(key.get(), six.data(), 0), -1);
    EXPECT_TRUE(log.lines().last().endsWith(QStringLiteral("] Memory allocation error")));
    EXPECT_EQ(ryx_enc_key_deserialize_priv_key(key.get(), nullptr, 4), -1);
    EXPECT_EQ(ryx_enc_key_deserialize_pub_key(nullptr, four.data(), 4), -1);
    EXPECT_TRUE(log.lines().last().endsWith(QStringLiteral("] Sanity check error")));
    // Starts at a value that is not 0, so the last check shows that the refused call resets it.
    size_t n = 99;
    EXPECT_EQ(ryx_enc_key_serialize_priv_key(nullptr, &n), nullptr);
    EXPECT_EQ(n, 0u);
}

TEST(RyxEncKeyBlobs, SchemeRowsWithoutSlotsReportTheMissingCallback)
{
    // SIG_ECDSA is in the public-key and signature dispatch sets but has no slots.
    LogCapture log;
    KeyPtr key(ryx_enc_key_new(RYX_ENC_KEY_TYPE_SIG_ECDSA));
    // The key gets a real public part so that the refusals below cannot be blamed on missing data.
    // It comes from malloc because the key frees it.
    key->public_key = malloc(4);
    key->public_key_size = 4;
    memset(key->public_key, 7, 4);
    size_t n = 0;
    EXPECT_EQ(ryx_enc_key_serialize_pub_key(key.get(), &n), nullptr);
    const Bytes blob = counting(8);
    // -2 stands for a missing callback; bad arguments give -1, as in the previous test.
    EXPECT_EQ(ryx_enc_key_deserialize_pub_key(key.get(), blob.data(), blob.size()), -2);
    // Set again because the size pointer was passed to an earlier call that failed. From here it
    // carries the signature length into the next two calls.
    n = 8;
    EXPECT_EQ(ryx_enc_key_serialize_sign(RYX_ENC_KEY_TYPE_SIG_ECDSA, (void *)blob.data(), &n), nullptr);
    EXPECT_EQ(ryx_enc_key_deserialize_sign(RYX_ENC_KEY_TYPE_SIG_ECDSA, blob.data(), &n), nullptr);
    EXPECT_EQ(ryx_enc_calc_signature_unserialized_size(key.get()), 0u);
    // Without a callback the generic code frees the buffer and returns 0, so a warning is logged
    // and not an error.
    EXPECT_EQ(ryx_enc_key_signature_delete(RYX_ENC_KEY_TYPE_SIG_ECDSA, malloc(8)), 0);
    uint8_t hash[32];
    EXPECT_EQ(ryx_enc_key_get_pkey_hash(key.get(), hash), -2);
    const QStringList expected = {
        "[ERR] [ryx_enc_key] No callback for public key serialize to SIG_ECDSA enc key",
        "[ERR] [ryx_enc_key] No callback for public key deserialize to SIG_ECDSA enc key",
        "[ERR] [ryx_enc_key] No callback for signature serialize to SIG_ECDSA enc key",
        "[ERR] [ryx_enc_key] No callback for signature deserialize to SIG_ECDSA enc key",
        "[ERR] [ryx_enc_key] No callback for signature deserialize size calc to SIG_ECDSA enc key",
        "[WRN] [ryx_enc_key] No callback for signature delete to SIG_ECDSA enc key. LEAKS CAUTION!",
        "[ERR] [ryx_enc_key] Using RYX_ENC_KEY_TYPE_SIG_ECDSA hash without RYX_ECDSA defining",
    };
    // The whole log is compared, so the order of the calls above matters and one additional line
    // would fail the test.
    EXPECT_EQ(log.lines(), expected);
}

TEST(RyxEncKeyBlobs, PlainSignaturesAreByteCopies)
{
    LogCapture log;
    const Bytes sig = counting(12, 0x40);
    size_t n = sig.size();
    // The size pointer is an input here: it tells how many bytes to copy. It still holds 12 for
    // the call that follows. The cast only drops const to fit the parameter type.
    EXPECT_EQ(takeBuffer(ryx_enc_key_serialize_sign(9, (void *)sig.data(), &n), sig.size()), sig);
    EXPECT_EQ(takeBuffer(ryx_enc_key_deserialize_sign(9, sig.data(), &n), sig.size()), sig);
    EXPECT_EQ(ryx_enc_key_signature_delete(9, malloc(4)), 0);
    EXPECT_TRUE(log.lines().isEmpty());
    n = 0;
    EXPECT_EQ(ryx_enc_key_serialize_sign(9, (void *)sig.data(), &n), nullptr);
    EXPECT_EQ(ryx_enc_key_deserialize_sign(9, sig.data(), nullptr), nullptr);
    // The bytes belong to the vector, so a refused id must return before freeing them.
    EXPECT_EQ(ryx_enc_key_signature_delete(-1, (void *)sig.data()), -1);
    EXPECT_EQ(log.lines().size(), 3);
    KeyPtr key = plainKey(counting(4), {}, {}, 0);
    // Row 9 is not one of the signature types, so the message differs from the missing-callback
    // one that SIG_ECDSA produces.
    EXPECT_EQ(ryx_enc_calc_signature_unserialized_size(key.get()), 0u);
    EXPECT_EQ(log.lines().last(),
              QStringLiteral("[ERR] [ryx_enc_key] Can't signature deserialize size calc to undefined enc key"));
}

TEST(RyxEncKeyBlobs, PublicKeyHashIsSha3OfThePublicBlob)
{
    // SHA3-256("abc"), FIPS 202.
    LogCapture log;
    // The private part is set as well, and the digest still equals that of the three public bytes
    // alone.
    KeyPtr key = plainKey(counting(4), Bytes{'a', 'b', 'c'}, {}, 0);
    uint8_t hash[32];
    ASSERT_EQ(ryx_enc_key_get_pkey_hash(key.get(), hash), 0);
    EXPECT_EQ(toHex(hash, 32), "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532");
    KeyPtr none = plainKey(counting(4), {}, {}, 0);
    // Without a public part there is nothing to hash, which is reported as -1 and not answered
    // with the digest of an empty string.
    EXPECT_EQ(ryx_enc_key_get_pkey_hash(none.get(), hash), -1);
    EXPECT_EQ(ryx_enc_key_get_pkey_hash(key.get(), nullptr), -1);
}

TEST(RyxEncKeySizes, MissingSlotsAnswerZeroOrTheHeldSize)
{
    LogCapture log;
    EXPECT_EQ(ryx_enc_key_get_enc_size(RYX_ENC_KEY_TYPE_IAES, 0), 0u);
    EXPECT_EQ(log.lines().last(), QStringLiteral("[ERR] [ryx_enc_key] No enc_out_size() function for key IAES"));
    EXPECT_EQ(ryx_enc_key_get_dec_size(RYX_ENC_KEY_TYPE_SIG_ECDSA, 10), 0u);
    EXPECT_EQ(log.lines().last(),
              QStringLiteral("[ERR] [ryx_enc_key] No dec_out_size() function for key SIG_ECDSA"));
    KeyPtr key = plainKey(counting(6), counting(2), {}, 0);
    // With no size callback the answer is the size of the part as held, 6 and 2 bytes, and a
    // warning notes that the callback is absent.
    EXPECT_EQ(ryx_enc_ser_priv_key_size(key.get()), 6u);
    EXPECT_EQ(ryx_enc_ser_pub_key_size(key.get()), 2u);
    // The two codes are kept apart: -2 for a row without the callback, -1 for a missing key.
    EXPECT_EQ(ryx_enc_gen_key_public(key.get(), nullptr), -2);
    EXPECT_EQ(ryx_enc_gen_key_public(nullptr, nullptr), -1);
    EXPECT_TRUE(log.contains(
        QStringLiteral("[WRN] [ryx_enc_key] No callback for private key size calculate to undefined enc key")));
    EXPECT_TRUE(log.contains(
        QStringLiteral("[ERR] [ryx_enc_key] No callback for key public generate action to undefined enc key")));
}

namespace {

// Numbers of the filled operation slots (1-30) of a row, in slot order.
std::vector<int> filledSlots(const ryx_enc_key_callbacks *row)
{
    // The position in this array is the slot number, so the entries have to stay in the registry's
    // order. A new slot also needs the loop bound of 30 below raised, or it would go unchecked.
    const bool filled[] = {
        false, // 0 is the name
        row->encrypt != nullptr, row->decrypt != nullptr, row->encrypt_fast != nullptr,
        row->decrypt_fast != nullptr, row->decrypt_fast_ext != nullptr, row->get_sign != nullptr,
        row->verify_sign != nullptr, row->key_pub_output != nullptr, row->calc_encode_size != nullptr,
        row->calc_decode_size != nullptr, row->gen_bob_shared_key != nullptr,
        row->gen_alice_shared_key != nullptr, row->write_signature != nullptr,
        row->write_private_key != nullptr, row->write_public_key != nullptr,
        row->ser_public_key_size != nullptr, row->ser_private_key_size != nullptr,
        row->read_signature != nullptr, row->read_private_key != nullptr, row->read_public_key != nullptr,
        row->deser_sig_size != nullptr, row->deser_public_key_size != nullptr,
        row->deser_private_key_size != nullptr, row->key_new != nullptr,
        row->key_new_from_data_public != nullptr, row->key_new_generate != nullptr,
        row->key_delete != nullptr, row->signature_delete != nullptr, row->public_key_delete != nullptr,
        row->private_key_delete != nullptr,
    };
    std::vector<int> slots;
    // Starts at 1 because position 0 stands for the name, which is not an operation.
    for (int i = 1; i <= 30; i++)
        if (filled[i])
            slots.push_back(i);
    return slots;
}

std::vector<int> range(std::initializer_list<std::pair<int, int>> spans)
{
    std::vector<int> slots;
    for (const auto &span : spans)
        for (int i = span.first; i <= span.second; i++)
            slots.push_back(i);
    return slots;
}

} // namespace

// Every named row fills exactly the operation slots of the registry's table.
TEST(RyxEncKey, RowsFillTheSlotsOfTheTable)
{
    // Plain and fast encryption and decryption, the two size calculations, and creation,
    // generation and deletion of the key. Slot 25, creation from public data, is not part of the
    // set.
    const std::vector<int> cipher = range({{1, 4}, {9, 10}, {24, 24}, {26, 27}});
    // Signing and verifying, then the whole run from writing a signature at 13 to deleting a
    // private key at 30.
    const std::vector<int> signature = range({{6, 7}, {13, 30}});
    // Rows that depart from the two shared sets spell out their own. NewHope lacks slot 25, which
    // Kyber and MSRLN have. The empty lists for SIG_ECDSA and SIG_SHIPOVNIK record that these ids
    // have a name but no operations, which the missing-callback test above builds on.
    const struct {
        ryx_enc_key_type type;
        std::vector<int> slots;
    } rows[] = {
        {RYX_ENC_KEY_TYPE_IAES, cipher},
        {RYX_ENC_KEY_TYPE_OAES, cipher},
        {RYX_ENC_KEY_TYPE_BF_CBC, cipher},
        {RYX_ENC_KEY_TYPE_BF_OFB, cipher},
        {RYX_ENC_KEY_TYPE_GOST_OFB, cipher},
        {RYX_ENC_KEY_TYPE_KUZN_OFB, cipher},
        {RYX_ENC_KEY_TYPE_SALSA2012, cipher},
        {RYX_ENC_KEY_TYPE_SEED_OFB, cipher},
        {RYX_ENC_KEY_TYPE_NEWHOPE_CPA_KEM, range({{11, 12}, {24, 24}, {26, 27}})},
        {RYX_ENC_KEY_TYPE_MSRLN, range({{11, 12}, {24, 27}})},
        {RYX_ENC_KEY_TYPE_PICNIC, range({{6, 7}, {21, 21}, {24, 24}, {26, 27}})},
        {RYX_ENC_KEY_TYPE_SIG_BLISS, range({{6, 8}, {13, 30}})},
        {RYX_ENC_KEY_TYPE_SIG_TESLA, signature},
        {RYX_ENC_KEY_TYPE_SIG_DILITHIUM, signature},
        {RYX_ENC_KEY_TYPE_SIG_RINGCT20, range({{3, 5}, {24, 24}, {26, 27}})},
        {RYX_ENC_KEY_TYPE_KYBER, range({{11, 12}, {24, 27}})},
        {RYX_ENC_KEY_TYPE_SIG_FALCON, signature},
        {RYX_ENC_KEY_TYPE_SIG_SPHINCSPLUS, range({{3, 4}, {6, 7}, {13, 30}})},
        {RYX_ENC_KEY_TYPE_SIG_ECDSA, {}},
        {RYX_ENC_KEY_TYPE_SIG_SHIPOVNIK, {}},
        {RYX_ENC_KEY_TYPE_MULTI_CHAINED, {6, 7, 13, 18, 21, 24, 26, 27, 28}},
    };
    for (const auto &r : rows) {
        const ryx_enc_key_callbacks *row = ryx_enc_key_row(r.type);
        ASSERT_NE(row, nullptr) << r.type;
        // The lists have to be equal, so a slot filled without being listed fails just like a
        // listed one left empty.
        EXPECT_EQ(filledSlots(row), r.slots) << row->name;
    }
}
