// Certificates and the ".rcert" file: round trips of every signature key type in memory
// and on disk (header and items read back by Python's struct module), what the reader
// refuses, atomic saving under a file-size limit, the inheritor, names that become file
// names, the table, metadata getters, signatures between certificates and the folders of
// "resources"/"ca_folders" loaded at framework start.
#include "../core/python_oracle.h"
#include "cert/ryx_cert.h"
#include "cert/ryx_cert_file.h"
#include "crypto_test_util.h"
#include "log_capture.h"
#include "multisign/ryx_enc_multisign.h"
#include "ryx_config.h"
#include "ryx_enc.h"
#include "ryx_keccak.h"
#include "temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ryx_test;

namespace {

// Drives the certificate functions from outside and judges them by return codes, bytes, files and
// log lines. makeCert builds a certificate that the test holds in a CertPtr; memSave or
// ryx_cert_file_save turns it into bytes, and expectSameCert compares what a load gives back. The
// certificate table and the folder list are shared by the whole process, so the fixture clears
// them around each test and keeps files in a temporary folder of its own. A certificate in the
// table can still be held by a CertPtr, because deleting it also takes it out of the table.
struct CertDeleter {
    void operator()(ryx_cert_t *c) const { ryx_cert_delete(c); }
};
using CertPtr = std::unique_ptr<ryx_cert_t, CertDeleter>;

const Bytes kMsg = {'c', 'e', 'r', 't', 'i', 'f', 'i', 'e', 'd'};

std::string str(const QString &s)
{
    return QFile::encodeName(s).toStdString();
}

// Gives an empty vector when the key has no public part, so two keys can be compared without a
// separate null check. The serialised form is compared because it holds the whole public key in
// one flat buffer.
Bytes pubOf(ryx_enc_key_t *key)
{
    size_t n = 0;
    uint8_t *p = key->public_key ? ryx_enc_key_serialize_pub_key(key, &n) : nullptr;
    return takeBuffer(p, n);
}

// Mirrors pubOf for the private part: a key that can only verify gives an empty vector instead of
// reaching the serialiser.
Bytes privOf(ryx_enc_key_t *key)
{
    size_t n = 0;
    uint8_t *p = key->private_key ? ryx_enc_key_serialize_priv_key(key, &n) : nullptr;
    return takeBuffer(p, n);
}

// A failed save gives an empty vector, which the size checks and byte comparisons in the tests
// then report.
Bytes memSave(ryx_cert_t *cert)
{
    size_t n = 0;
    uint8_t *p = ryx_cert_mem_save(cert, &n);
    return takeBuffer(p, n);
}

// Copies the text before freeing it, since the dump is a malloc'ed string that belongs to the
// caller. A null result becomes an empty string, because building a std::string from null is
// undefined.
std::string dump(ryx_cert_t *cert)
{
    char *t = ryx_cert_dump(cert);
    std::string s = t ? t : "";
    free(t);
    return s;
}

// Key types of the registry that sign: a signature type and a signing slot.
std::vector<ryx_enc_key_type> signingTypes()
{
    std::vector<ryx_enc_key_type> out;
    for (ryx_enc_key_type t = 0; t <= RYX_ENC_KEY_TYPE_LAST; t++) {
        const ryx_enc_key_callbacks *row = ryx_enc_key_row(t);
        // The registry may have no row for a number in the range, so the row is tested before its
        // slot is read. A slot alone is not enough: the type must also map to a signature type, as
        // the file header stores that and not the key type.
        if (row && row->get_sign && ryx_sign_type_from_key_type(t) != RYX_SIGN_TYPE_NULL)
            out.push_back(t);
    }
    return out;
}

// A certificate of the type with two metadata items; the chained type merges two keys.
CertPtr makeCert(ryx_enc_key_type type, const std::string &name)
{
    CertPtr cert;
    // The chained type cannot come from one seed here: two Dilithium keys are generated and
    // merged, and the result is placed in an otherwise empty certificate. The other types are
    // generated from a seed made of the name, so the same name and type give the same seed.
    if (type == RYX_ENC_KEY_TYPE_MULTI_CHAINED) {
        ryx_enc_key_t *keys[2] = {
            ryx_enc_key_new_generate(RYX_ENC_KEY_TYPE_SIG_DILITHIUM, nullptr, 0, "m1", 2, 0),
            ryx_enc_key_new_generate(RYX_ENC_KEY_TYPE_SIG_DILITHIUM, nullptr, 0, "m2", 2, 0)};
        cert.reset(ryx_cert_new(name.c_str()));
        cert->enc_key = ryx_enc_merge_keys_to_multisign_key(keys, 2);
    } else {
        // First byte 0: the smallest Picnic parameter set.
        const std::string seed = std::string(1, '\0') + "seed " + name;
        // The seed goes in by pointer and size, because its first byte is zero and a C string
        // would end there. For the name "n" it is 7 bytes: the zero, "seed " and "n".
        cert.reset(ryx_cert_generate_mem_with_seed(name.c_str(), type, seed.data(), seed.size()));
    }
    if (cert && cert->enc_key) {
        ryx_cert_add_meta(cert.get(), "owner", RYX_CERT_META_STRING, "ops.example.com", 15);
        ryx_cert_add_meta_scalar(cert.get(), "expires", RYX_CERT_META_DATETIME, 1900000000u, 4);
        // A fixed time other than zero makes the round-trip comparison of this header field mean
        // something: a loader that left the field at zero would be noticed.
        cert->enc_key->last_used_time = 1234567;
    }
    return cert;
}

// Returns the whole signature container as bytes, or an empty vector when signing fails. The size
// is read from the container before takeBuffer frees it.
Bytes sign(ryx_cert_t *cert, const Bytes &msg)
{
    ryx_sign_t *s = ryx_cert_sign_with_hash_type(cert, msg.data(), msg.size(), RYX_SIGN_HASH_TYPE_SHA3);
    return takeBuffer(s, s ? (size_t)ryx_sign_get_size(s) : 0);
}

// 0 when the container verifies with the certificate's public key.
int verifyWith(ryx_cert_t *cert, const Bytes &container, const Bytes &msg)
{
    // The public key is extracted into a buffer of its own for the call and freed afterwards, so
    // the certificate is left as it was.
    ryx_pkey_t *pkey = ryx_cert_to_pkey(cert);
    const int rc = ryx_sign_verify_by_pkey((ryx_sign_t *)container.data(), container.size(), msg.data(), msg.size(),
                                           pkey);
    free(pkey);
    return rc;
}

// The loaded certificate equals the original: name, key parts, time, metadata, and its
// public key verifies the original's signature (and signs for the original when it can).
void expectSameCert(ryx_cert_t *orig, ryx_cert_t *loaded)
{
    // The fatal checks need a function that returns void, and they leave only this helper: the
    // calling test goes on with its next line.
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(loaded->enc_key);
    EXPECT_STREQ(loaded->name, orig->name);
    EXPECT_EQ(loaded->enc_key->type, orig->enc_key->type);
    EXPECT_EQ(pubOf(loaded->enc_key), pubOf(orig->enc_key));
    EXPECT_EQ(privOf(loaded->enc_key), privOf(orig->enc_key));
    EXPECT_EQ(loaded->enc_key->last_used_time, orig->enc_key->last_used_time);
    // The dump prints the metadata items with their types, lengths and values, so one text
    // comparison covers them without walking both trees.
    EXPECT_EQ(dump(loaded), dump(orig));
    const Bytes by_orig = sign(orig, kMsg);
    ASSERT_FALSE(by_orig.empty());
    EXPECT_EQ(verifyWith(loaded, by_orig, kMsg), 0);
    // One flipped bit is enough: 'c' (0x63) becomes 'b' (0x62). Without this check, a verifier
    // that accepted everything would pass the line above.
    Bytes other = kMsg;
    other[0] ^= 1;
    EXPECT_NE(verifyWith(loaded, by_orig, other), 0);
    // A loaded chained key holds its members' bytes but no members: it verifies only.
    if (orig->enc_key->type != RYX_ENC_KEY_TYPE_MULTI_CHAINED) {
        EXPECT_EQ(verifyWith(orig, sign(loaded, kMsg), kMsg), 0);
    }
}

// Copies the bytes because header fields are not aligned: the public size starts at offset 17. The
// value comes out in the machine's byte order, which matches the file's little-endian fields on a
// little-endian machine. The caller must make sure that at + 8 lies within the buffer.
uint64_t le64(const Bytes &b, size_t at)
{
    uint64_t v;
    memcpy(&v, b.data() + at, 8);
    return v;
}

// Overwrites 8 bytes in place and never grows the vector, so the total length stays the same and
// only the stored field changes.
void put64(Bytes &b, size_t at, uint64_t v)
{
    memcpy(b.data() + at, &v, 8);
}

void put32(Bytes &b, size_t at, uint32_t v)
{
    memcpy(b.data() + at, &v, 4);
}

// A missing file and an empty file both give an empty vector. Comparing the result with a real
// certificate's bytes fails in either case.
Bytes readFile(const std::string &path)
{
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray b = f.readAll();
    return Bytes(b.begin(), b.end());
}

// Replaces the content of an existing file but does not make folders, so the parent must exist.
// The bytes are on disk for other readers once the function returns, because the QFile destructor
// flushes and closes.
void writeFile(const std::string &path, const Bytes &bytes)
{
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write((const char *)bytes.data(), (qint64)bytes.size());
}

// Keeps the permission bits and drops the file type bits. A path that cannot be examined gives 0,
// which matches neither 0600 nor 0700, so a missing file fails the mode checks.
mode_t modeOf(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Gives each test an empty table and a new folder. A test's own CertPtr objects are destroyed when
// its body ends, before TearDown; what only the table still holds is left to ryx_cert_deinit. The
// folder goes last, with the fixture object.
class RyxCert : public ::testing::Test
{
protected:
    TempDir dir;
    void SetUp() override { ryx_cert_deinit(); }
    void TearDown() override { ryx_cert_deinit(); }
    // Returns a temporary string. Passing path(...).c_str() straight to a call is fine, since the
    // string lives until the end of that full expression, but the pointer must not be kept longer.
    std::string path(const char *name) const { return str(dir.filePath(QString::fromUtf8(name))); }
};

} // namespace

TEST_F(RyxCert, EverySigningTypeRoundTripsInMemoryAndOnDisk)
{
    const std::vector<ryx_enc_key_type> types = signingTypes();
    ASSERT_EQ(types.size(), 7u); // PICNIC, BLISS, TESLA, DILITHIUM, FALCON, SPHINCS+, MULTI_CHAINED
    for (ryx_enc_key_type type : types) {
        SCOPED_TRACE(ryx_enc_get_type_name(type));
        const std::string name = std::string("rt-") + ryx_enc_get_type_name(type);
        CertPtr cert = makeCert(type, name);
        ASSERT_TRUE(cert && cert->enc_key);
        const Bytes mem = memSave(cert.get());
        // The fixed header takes 85 bytes, so a larger size shows that key blobs or metadata
        // follow it.
        ASSERT_GT(mem.size(), 85u);
        {
            // This copy lives in its own block, so it is gone before the file version of the same
            // certificate is loaded. Loading from memory leaves the table alone, unlike loading
            // from a file, which the checks further down find in it.
            CertPtr loaded(ryx_cert_mem_load(mem.data(), mem.size()));
            expectSameCert(cert.get(), loaded.get());
            EXPECT_FALSE(ryx_cert_is_in_table(loaded.get()));
        }
        // Neither "deep" nor "deep/folder" exists before the first save, so the save has to make
        // the whole chain of folders. The type's name is part of the file name, which keeps the
        // types apart.
        const std::string file = path("deep/folder/") + name + ".rcert";
        ASSERT_EQ(ryx_cert_file_save(cert.get(), file.c_str()), 0);
        EXPECT_EQ(modeOf(file), 0600u);
        EXPECT_EQ(modeOf(path("deep/folder")), 0700u);
        // The file is the memory form byte for byte, with nothing added around it. This lets the
        // other tests study the format through memSave alone.
        EXPECT_EQ(readFile(file), mem);
        CertPtr loaded(ryx_cert_file_load(file.c_str()));
        expectSameCert(cert.get(), loaded.get());
        EXPECT_TRUE(ryx_cert_is_in_table(loaded.get()));
        // The table must return the very object that was loaded, not an equal copy. The pointer is
        // deleted at the end of this round, which also frees its name in the table.
        EXPECT_EQ(ryx_cert_find_by_name(name.c_str()), loaded.get());
    }
}

// Python's struct module reads the header and the items of a saved file.
TEST_F(RyxCert, PythonReadsTheFileLayout)
{
    CertPtr cert(ryx_cert_generate_mem_with_seed("layout", RYX_ENC_KEY_TYPE_SIG_DILITHIUM, "L", 1));
    ASSERT_TRUE(cert);
    ryx_cert_add_meta(cert.get(), "s-text", RYX_CERT_META_STRING, "abc", 3);
    ryx_cert_add_meta_scalar(cert.get(), "int7", RYX_CERT_META_INT, 7, 4);
    ryx_cert_add_meta_scalar(cert.get(), "bool1", RYX_CERT_META_BOOL, 1, 1);
    cert->enc_key->last_used_time = 99;
    const Bytes mem = memSave(cert.get());
    // The "<" format has no padding, so the fields add up to 8+4+1+4+8+8+8+4+40 = 85 bytes. Items
    // begin after both key blobs. Each is a key, a zero at z, four length bytes, one type byte and
    // then the value, which therefore starts at z+6; the next item begins at z+6+L.
    const QStringList out = runPython(
        "import struct,sys\n"
        "d=sys.stdin.buffer.read()\n"
        "sig,ver,flag,st,p,v,m,ts,name=struct.unpack_from('<QiBIQQQI40s',d)\n"
        "print('%x %d %x %x %d %d %s' % (sig,ver,flag,st,ts,85+p+v+m==len(d),name.rstrip(b'\\0').decode()))\n"
        "i=85+p+v\n"
        "while i<len(d):\n"
        "  z=d.index(b'\\0',i); k=d[i:z].decode(); L,t=struct.unpack_from('<IB',d,z+1)\n"
        "  print(k,t,L,d[z+6:z+6+L].hex()); i=z+6+L\n",
        QByteArray((const char *)mem.data(), (int)mem.size()));
    // Stops here if the script failed or printed too little, since the lines below index into the
    // output.
    ASSERT_GE(out.size(), 4) << out.join('\n').toStdString();
    // The fields are the file signature in hex, version 1, flag 0 for a key with a private part,
    // the signature type in hex, the time 99, 1 for "the sizes add up to the length", and the name
    // without its padding zeros.
    EXPECT_EQ(out[0], QStringLiteral("f300c4711e29380 1 0 102 99 1 layout"));
    // Items in key order; a Dilithium key has no inheritor.
    EXPECT_EQ(out.mid(1), (QStringList{QStringLiteral("bool1 1 1 01"), QStringLiteral("int7 2 4 07000000"),
                                        QStringLiteral("s-text 0 3 616263")}));
    CertPtr loaded(ryx_cert_mem_load(mem.data(), mem.size()));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(ryx_cert_get_meta_int(loaded.get(), "int7"), 7);
    EXPECT_TRUE(ryx_cert_get_meta_bool(loaded.get(), "bool1"));
    // The value is stored as three bytes with no zero after it, so the getter has to add one in a
    // copy. The copy belongs to the caller, who frees it.
    char *text = ryx_cert_get_meta_string(loaded.get(), "s-text");
    EXPECT_STREQ(text, "abc");
    free(text);
}

// Changes one thing at a time in a valid image and expects a null result for each. The fields
// edited are the file signature at 0, the version at 8, the signature type at 13, and the public,
// private and metadata sizes at 17, 25 and 33.
TEST_F(RyxCert, TamperedFilesAreRefused)
{
    CertPtr cert = makeCert(RYX_ENC_KEY_TYPE_SIG_DILITHIUM, "tamper");
    ASSERT_TRUE(cert);
    const Bytes good = memSave(cert.get());
    const uint64_t p = le64(good, 17), v = le64(good, 25), m = le64(good, 33);
    // The case table builds on these three sizes, so the offsets are proved first: header, blobs
    // and metadata must account for the whole image.
    ASSERT_EQ(85 + p + v + m, good.size());
    auto prefix = [&](size_t n) { return Bytes(good.begin(), good.begin() + (long)n); };
    // Edits a fresh copy, so no case inherits the change of another and the valid image is still
    // there for the last check.
    auto with = [&](std::function<void(Bytes &)> f) {
        Bytes b = good;
        f(b);
        return b;
    };
    struct Case {
        const char *name;
        Bytes bytes;
        const char *log; // a line that must be logged, or none
    };
    // In the wrapping case 2^63 is added to two sizes. Their sum grows by 2^64, which is 0 in 64
    // bits, so 85+p+v+m still equals the true length; each size has to be checked by itself. A
    // public size of p + 2^32 would look right if cut to 32 bits. Moving one byte between the
    // blobs keeps the total, so there the key readers must refuse.
    const Case cases[] = {
        {"size 0", Bytes(), "[WRN] [ryx_cert_file] Inconsistent cert data"},
        {"size 11", prefix(11), "[WRN] [ryx_cert_file] Inconsistent cert data"},
        {"size 12", prefix(12), nullptr},
        {"size 19", prefix(19), nullptr},
        {"size 20", prefix(20), nullptr},
        {"size 45", prefix(45), "[WRN] [ryx_cert_file] Inconsistent cert data"},
        {"header without the whole name", prefix(84), nullptr},
        {"exact - 1", prefix(good.size() - 1), "Cert data size exeeds file size"},
        {"exact + 1", with([](Bytes &b) { b.push_back(0); }), "Cert data size differs from file size"},
        {"wrong file signature", with([](Bytes &b) { b[0] ^= 1; }), "[ERR] [ryx_cert_file] Wrong cert signature, corrupted header!"},
        {"version 0", with([](Bytes &b) { put32(b, 8, 0); }), "Unrecognizable certificate version"},
        {"negative version", with([](Bytes &b) { put32(b, 8, 0x80000000u); }), "Unrecognizable certificate version"},
        {"public size with its high half set", with([&](Bytes &b) { put64(b, 17, p | (1ull << 32)); }), "exeeds"},
        {"private size with its high half set", with([&](Bytes &b) { put64(b, 25, v | (1ull << 63)); }), "exeeds"},
        {"metadata size at the maximum", with([](Bytes &b) { put64(b, 33, UINT64_MAX); }), "exeeds"},
        {"sizes whose sum wraps", with([&](Bytes &b) { put64(b, 17, p + (1ull << 63)); put64(b, 25, v + (1ull << 63)); }), "exeeds"},
        {"unknown signature type", with([](Bytes &b) { put32(b, 13, 0x1234); }), "Can't init new key with sign type UNDEFINED"},
        {"signature type without a key type", with([](Bytes &b) { put32(b, 13, RYX_SIGN_TYPE_MULTI_COMBINED); }), "Can't init new key"},
        {"null signature type", with([](Bytes &b) { put32(b, 13, 0); }), "Can't init new key"},
        {"blobs of another scheme", with([](Bytes &b) { put32(b, 13, RYX_SIGN_TYPE_FALCON); }), nullptr},
        {"split between the blobs moved", with([&](Bytes &b) { put64(b, 17, p - 1); put64(b, 25, v + 1); }), nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so a line logged by an earlier case cannot satisfy this
        // one.
        LogCapture log;
        // A buffer of exactly the case's size, so that any read past it is seen.
        uint8_t *exact = (uint8_t *)malloc(c.bytes.size() ? c.bytes.size() : 1);
        // An empty vector may have a null data pointer, which memcpy must not receive even for
        // zero bytes. With the one-byte allocation above, size 0 is tested with a real pointer,
        // apart from the null case after the loop.
        if (!c.bytes.empty())
            memcpy(exact, c.bytes.data(), c.bytes.size());
        ryx_cert_t *loaded = ryx_cert_mem_load(exact, c.bytes.size());
        free(exact);
        EXPECT_EQ(loaded, nullptr);
        // When the case passes, this hands over null. It matters when a case fails: the
        // certificate that should not exist is freed.
        ryx_cert_delete(loaded);
        if (c.log) {
            EXPECT_GE(log.indexOf(QString::fromUtf8(c.log)), 0) << log.lines().join('\n').toStdString();
        }
    }
    EXPECT_EQ(ryx_cert_mem_load(nullptr, 100), nullptr);
    // The unchanged image still loads, which shows that the refusals above come from the edits and
    // not from the image itself.
    CertPtr loaded(ryx_cert_mem_load(good.data(), good.size()));
    EXPECT_TRUE(loaded);
}

// A name field of 40 characters without a terminator, or with one inside, is read within
// its 40 bytes.
TEST_F(RyxCert, NameFieldIsReadWithinItsBounds)
{
    CertPtr cert = makeCert(RYX_ENC_KEY_TYPE_SIG_DILITHIUM, "n");
    Bytes b = memSave(cert.get());
    // The name is the last header field: 40 bytes from offset 45 up to 85. Filling all of it
    // leaves no zero, so a plain string read would run on into the public key.
    memset(b.data() + 45, 'A', 40);
    CertPtr full(ryx_cert_mem_load(b.data(), b.size()));
    ASSERT_TRUE(full);
    // The name in memory also has 40 bytes, one of them for the terminator, so 39 characters
    // remain.
    EXPECT_EQ(std::string(full->name), std::string(39, 'A'));
    // Five bytes are replaced, including the zero in the middle. The field becomes "ab", a zero,
    // "cd" and then the old 'A's, and the name must end at that first zero.
    memcpy(b.data() + 45, "ab\0cd", 5);
    CertPtr cut(ryx_cert_mem_load(b.data(), b.size()));
    ASSERT_TRUE(cut);
    EXPECT_STREQ(cut->name, "ab");
}

TEST_F(RyxCert, MetadataReaderStopsAtTheBufferEnd)
{
    // Builds one item in the file's layout: key, zero, four length bytes with the lowest first,
    // type, value. The length is a parameter of its own so that it can disagree with the value:
    // 0x80000001 is written as 01 00 00 80 while a single value byte follows.
    auto item = [](const std::string &key, uint8_t type, uint32_t length, const Bytes &value) {
        Bytes b(key.begin(), key.end());
        b.push_back(0);
        for (int i = 0; i < 4; i++)
            b.push_back(uint8_t(length >> (8 * i)));
        b.push_back(type);
        b.insert(b.end(), value.begin(), value.end());
        return b;
    };
    // A valid item of 9 bytes comes first in each buffer: 1 for the key, 1 zero, 4 for the length,
    // 1 for the type and 2 for the value. It must survive whatever follows it.
    const Bytes a = item("a", RYX_CERT_META_STRING, 2, {'h', 'i'});
    struct Case {
        const char *name;
        Bytes tail;
        uint64_t items;
    } cases[] = {
        {"whole second item", item("b", RYX_CERT_META_CUSTOM, 1, {9}), 2},
        {"value longer than the rest", item("b", RYX_CERT_META_CUSTOM, 1000, {9}), 1},
        {"length field with its high bit set", item("b", RYX_CERT_META_CUSTOM, 0x80000001u, {9}), 1},
        {"key without its zero", Bytes{'b', 'c'}, 1},
        {"key and a cut length field", Bytes{'b', 0, 1, 0}, 1},
        {"unknown item type", item("b", 7, 1, {9}), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CertPtr cert(ryx_cert_new("m"));
        Bytes buffer = a;
        buffer.insert(buffer.end(), c.tail.begin(), c.tail.end());
        uint8_t *exact = (uint8_t *)malloc(buffer.size());
        memcpy(exact, buffer.data(), buffer.size());
        // A bad tail is not an error to the caller: the reader returns 0, keeps the items before
        // it and drops the rest. The buffer is allocated at its exact size, so a memory checker
        // can see a read beyond it.
        EXPECT_EQ(ryx_cert_deserialize_meta(cert.get(), exact, buffer.size()), 0);
        free(exact);
        EXPECT_EQ(ryx_binary_tree_count(cert->metadata), c.items);
        char *text = ryx_cert_get_meta_string(cert.get(), "a");
        EXPECT_STREQ(text, "hi");
        free(text);
    }
}

// Items read back are inserted so that the tree comes out balanced: 4 sorted items give
// the root "c" (index 2).
TEST_F(RyxCert, MetadataTreeIsBuiltBalanced)
{
    CertPtr cert(ryx_cert_generate_mem_with_seed("tree", RYX_ENC_KEY_TYPE_SIG_DILITHIUM, "t", 1));
    // The items are saved in key order. Inserting them one after another in that order into a
    // plain binary tree would give a chain, a to b to c to d, with each lookup walking along it.
    for (const char *k : {"a", "b", "c", "d"})
        ryx_cert_add_meta_scalar(cert.get(), k, RYX_CERT_META_INT, 1, 4);
    const Bytes mem = memSave(cert.get());
    CertPtr loaded(ryx_cert_mem_load(mem.data(), mem.size()));
    ASSERT_TRUE(loaded && loaded->metadata);
    EXPECT_STREQ(loaded->metadata->key, "c");
    ASSERT_TRUE(loaded->metadata->left && loaded->metadata->right);
    // The same halving applies to each side. The left part holds "a" and "b", whose index 2/2 = 1
    // is "b"; the right part holds only "d".
    EXPECT_STREQ(loaded->metadata->left->key, "b");
    EXPECT_STREQ(loaded->metadata->right->key, "d");
}

// A save that fails midway, by a file-size limit in a child process (the write refused,
// or the process killed by SIGXFSZ), leaves the earlier file whole.
TEST_F(RyxCert, FailedSaveKeepsTheEarlierFile)
{
    // Both certificates come from the same name and so from the same seed. The blob added below is
    // what makes the new file differ from the old one.
    CertPtr old_cert = makeCert(RYX_ENC_KEY_TYPE_SIG_DILITHIUM, "keep");
    CertPtr new_cert = makeCert(RYX_ENC_KEY_TYPE_SIG_DILITHIUM, "keep");
    // 64 KiB is well above the 16 KiB limit set in the child, so the save cannot finish there
    // whatever the size of the keys.
    const Bytes big(64 * 1024, 0x5A);
    ryx_cert_add_meta(new_cert.get(), "blob", RYX_CERT_META_CUSTOM, big.data(), big.size());
    const std::string folder = path("ca");
    const std::string file = folder + "/keep.rcert";
    ASSERT_EQ(ryx_cert_file_save(old_cert.get(), file.c_str()), 0);
    const Bytes before = readFile(file);
    ASSERT_EQ(before, memSave(old_cert.get()));
    // The killed run has to come last: the count of two files after the loop relies on the
    // temporary it leaves behind.
    for (bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed by SIGXFSZ" : "write refused");
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            struct rlimit limit = {16 * 1024, 16 * 1024}, no_core = {0, 0};
            // The limits are set after the fork, so they bind only the child, and the parent can
            // still save without a limit at the end of the test.
            setrlimit(RLIMIT_FSIZE, &limit);
            setrlimit(RLIMIT_CORE, &no_core); // SIGXFSZ would dump core
            // A write beyond the limit raises SIGXFSZ. Ignored, it turns into an ordinary write
            // error that the save can handle; with the default action it ends the process in the
            // middle of the save, with no chance to clean up.
            signal(SIGXFSZ, killed ? SIG_DFL : SIG_IGN);
            // _exit skips destructors and exit handlers. A normal return would let the child go on
            // as a second test run and remove the temporary folder that the parent still uses. The
            // exit code is 0 only when the save reports -4.
            _exit(ryx_cert_file_save(new_cert.get(), file.c_str()) == -4 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (killed) {
            EXPECT_TRUE(WIFSIGNALED(status)) << status;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            // The refused write removed its temporary file.
            EXPECT_EQ(QDir(QString::fromStdString(folder)).entryList(QDir::Files), QStringList{"keep.rcert"});
        }
        EXPECT_EQ(readFile(file), before);
    }
    // The killed save left its temporary file; loading the folder skips it.
    EXPECT_EQ(QDir(QString::fromStdString(folder)).entryList(QDir::Files).size(), 2);
    ryx_cert_add_folder(folder.c_str());
    // The list is a container made for the caller, who frees it; the certificates in it stay with
    // the table.
    ryx_list *all = ryx_cert_get_all_mem();
    EXPECT_EQ(ryx_list_length(all), 1u);
    ryx_list_free(all);
    ryx_cert_t *loaded = ryx_cert_find_by_name("keep");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(pubOf(loaded->enc_key), pubOf(old_cert->enc_key));
    // Without the limit the new certificate replaces the old one.
    ASSERT_EQ(ryx_cert_file_save(new_cert.get(), file.c_str()), 0);
    EXPECT_EQ(readFile(file), memSave(new_cert.get()));
    EXPECT_EQ(modeOf(file), 0600u);
}

TEST_F(RyxCert, PicnicInheritorTravelsOnlyWithThePrivateKey)
{
    CertPtr cert = makeCert(RYX_ENC_KEY_TYPE_PICNIC, "pic");
    ASSERT_TRUE(cert && cert->enc_key->inheritor);
    ASSERT_EQ(cert->enc_key->inheritor_size, 4u);
    // The inheritor is taken as four raw bytes, so it can be compared and searched for without
    // giving the bytes a meaning.
    const Bytes inheritor((uint8_t *)cert->enc_key->inheritor, (uint8_t *)cert->enc_key->inheritor + 4);
    const Bytes mem = memSave(cert.get());
    const std::string s(mem.begin(), mem.end());
    // Both strings get an explicit length because they contain zeros. The record is the key with
    // its zero (10 bytes), the length 4 in little-endian order, type 6 and the four value bytes.
    const std::string record = std::string("inheritor\0", 10) + std::string("\x04\0\0\0\x06", 5) +
                               std::string(inheritor.begin(), inheritor.end());
    EXPECT_NE(s.find(record), std::string::npos);
    EXPECT_EQ(ryx_cert_get_meta(cert.get(), "inheritor"), nullptr); // saving does not add it

    const std::string file = path("pic.rcert");
    ASSERT_EQ(ryx_cert_file_save(cert.get(), file.c_str()), 0);
    CertPtr loaded(ryx_cert_file_load(file.c_str()));
    ASSERT_TRUE(loaded && loaded->enc_key->inheritor);
    EXPECT_EQ(Bytes((uint8_t *)loaded->enc_key->inheritor, (uint8_t *)loaded->enc_key->inheritor + 4), inheritor);
    EXPECT_EQ(loaded->enc_key->inheritor_size, 4u);
    // The loader moves the record into the key and leaves no metadata item. If it stayed in the
    // metadata, the next save would write it a second time.
    EXPECT_EQ(ryx_cert_get_meta(loaded.get(), "inheritor"), nullptr);
    EXPECT_EQ(dump(loaded.get()).find("inheritor"), std::string::npos);

    // Public part only: flag 0xF0, no private blob, no inheritor record; it still verifies.
    CertPtr pub(ryx_cert_new("pic-pub"));
    // The certificate starts with an empty key, and only the public blob is read into it. The key
    // now belongs to the certificate and is freed with it.
    pub->enc_key = ryx_enc_key_new(RYX_ENC_KEY_TYPE_PICNIC);
    const Bytes pub_blob = pubOf(cert->enc_key);
    ASSERT_EQ(ryx_enc_key_deserialize_pub_key(pub->enc_key, pub_blob.data(), pub_blob.size()), 0);
    const Bytes pub_mem = memSave(pub.get());
    ASSERT_GT(pub_mem.size(), 85u);
    EXPECT_EQ(pub_mem[12], 0xF0);
    // The private size at offset 25 must be 0 in addition to the flag at offset 12, since the
    // reader finds the metadata by adding up the sizes.
    EXPECT_EQ(le64(pub_mem, 25), 0u);
    EXPECT_EQ(std::string(pub_mem.begin(), pub_mem.end()).find("inheritor"), std::string::npos);
    CertPtr pub_loaded(ryx_cert_mem_load(pub_mem.data(), pub_mem.size()));
    ASSERT_TRUE(pub_loaded);
    EXPECT_EQ(pub_loaded->enc_key->private_key, nullptr);
    EXPECT_EQ(verifyWith(pub_loaded.get(), sign(cert.get(), kMsg), kMsg), 0);

    // An inheritor record of a size the key type does not take is refused; a second
    // record is skipped.
    ryx_cert_add_meta(pub.get(), "inheritor", RYX_CERT_META_CUSTOM, "12345", 5);
    const Bytes odd = memSave(pub.get());
    EXPECT_EQ(ryx_cert_mem_load(odd.data(), odd.size()), nullptr);
    // The saved image now holds two records with the same key: the one written from the key itself
    // and this metadata item. The check below expects the key's own value to win over 05 00 00 00.
    ryx_cert_add_meta(cert.get(), "inheritor", RYX_CERT_META_CUSTOM, "\x05\0\0\0", 4);
    LogCapture log;
    const Bytes twice = memSave(cert.get());
    CertPtr twice_loaded(ryx_cert_mem_load(twice.data(), twice.size()));
    ASSERT_TRUE(twice_loaded);
    EXPECT_TRUE(log.contains(QStringLiteral("[DBG] [ryx_cert_file] Few inheritor records in cert metadata")));
    EXPECT_EQ(Bytes((uint8_t *)twice_loaded->enc_key->inheritor, (uint8_t *)twice_loaded->enc_key->inheritor + 4),
              inheritor);
}

TEST_F(RyxCert, NamesThatBecomeFileNamesAreRefused)
{
    const std::string folder = path("names");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    // These names carry a separator, a ".." or nothing at all. Creating the certificate still
    // works with each of them; the refusal comes in the three calls that would turn the name into
    // a path.
    for (const char *name : {"a/b", "a\\b", "..", "x..y", "../escape", ""}) {
        SCOPED_TRACE(name);
        CertPtr cert = makeCert(RYX_ENC_KEY_TYPE_SIG_DILITHIUM, name);
        ASSERT_TRUE(cert);
        EXPECT_EQ(ryx_cert_save_to_folder(cert.get(), folder.c_str()), -1);
        EXPECT_EQ(ryx_cert_add_file(name, folder.c_str()), nullptr);
        EXPECT_EQ(ryx_cert_delete_file(name, folder.c_str()), -1);
    }
    EXPECT_TRUE(QDir(QString::fromStdString(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    // "../escape" would land next to the "names" folder, where the emptiness check above cannot
    // see it, so that place is checked by itself.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path("escape.rcert"))));
    // The name field holds 40 bytes with its terminator, so 39 characters are the longest name
    // that fits and 40 are already too many.
    const std::string too_long(40, 'n'), longest(39, 'n');
    EXPECT_EQ(ryx_cert_add_file(too_long.c_str(), folder.c_str()), nullptr);
    EXPECT_EQ(ryx_cert_delete_file(too_long.c_str(), folder.c_str()), -1);
    // 39 characters are a file name; a 45-character name is kept as its first 39.
    CertPtr cert = makeCert(RYX_ENC_KEY_TYPE_SIG_DILITHIUM, std::string(45, 'n'));
    ASSERT_EQ(std::string(cert->name), longest);
    ASSERT_EQ(ryx_cert_save_to_folder(cert.get(), folder.c_str()), 0);
    CertPtr back(ryx_cert_add_file(longest.c_str(), folder.c_str()));
    ASSERT_TRUE(back);
    EXPECT_EQ(pubOf(back->enc_key), pubOf(cert->enc_key));
    EXPECT_EQ(ryx_cert_delete_file(longest.c_str(), folder.c_str()), 0);
    LogCapture log;
    // The file was deleted just above, so this call and the next find nothing. Each logs the
    // missing file once, which gives the two lines counted below. The code -2 tells a missing file
    // from a refused name, which gives -1.
    EXPECT_EQ(ryx_cert_delete_file(longest.c_str(), folder.c_str()), -2);
    EXPECT_EQ(ryx_cert_add_file(longest.c_str(), folder.c_str()), nullptr);
    const QString missing =
        QString::fromStdString("[ERR] [ryx_cert] File " + folder + "/" + longest + ".rcert does not exist");
    EXPECT_EQ(log.lines().filter(missing).size(), 2) << log.lines().join('\n').toStdString();
}

TEST_F(RyxCert, FindByNameTakesPathsTableAndFolders)
{
    // Saving to a file does not put this certificate in the table, so the lookup below has to read
    // the file.
    CertPtr cert = makeCert(RYX_ENC_KEY_TYPE_SIG_DILITHIUM, "finder");
    ASSERT_EQ(ryx_cert_file_save(cert.get(), path("sub/finder.rcert").c_str()), 0);
    // The path has no ".rcert" ending, and the loop turns its slashes into backslashes. The lookup
    // must bring both into the real form and do so on a copy, as the comparison with the saved
    // text shows.
    std::string query = path("sub/finder");
    for (char &c : query)
        if (c == '/')
            c = '\\';
    const std::string given = query;
    ryx_cert_t *found = ryx_cert_find_by_name(query.c_str());
    ASSERT_TRUE(found);
    EXPECT_EQ(query, given); // the caller's text is not changed
    EXPECT_STREQ(found->name, "finder");
    EXPECT_TRUE(ryx_cert_is_in_table(found));
    EXPECT_EQ(ryx_cert_find_by_name("finder"), found);
    // The same file again gives the table's certificate; another file whose certificate
    // takes the name with another key gives none, and the table keeps its own.
    EXPECT_EQ(ryx_cert_find_by_name(path("sub/finder.rcert").c_str()), found);
    // Same name, but a Falcon key instead of a Dilithium one. Returning the certificate already in
    // the table would give the caller a key that is not the one in the file asked for.
    CertPtr impostor = makeCert(RYX_ENC_KEY_TYPE_SIG_FALCON, "finder");
    ASSERT_EQ(ryx_cert_file_save(impostor.get(), path("other/finder.rcert").c_str()), 0);
    EXPECT_EQ(ryx_cert_find_by_name(path("other/finder").c_str()), nullptr);
    EXPECT_EQ(ryx_cert_find_by_name("finder"), found);

    const std::string folder = path("later");
    // The folder is registered while it holds no certificate. The later lookup by bare name misses
    // in the table and must then search the folder on disk, not a listing made at this point.
    ryx_cert_add_folder(folder.c_str());
    CertPtr other = makeCert(RYX_ENC_KEY_TYPE_SIG_DILITHIUM, "in-folder");
    ASSERT_EQ(ryx_cert_save_to_folder(other.get(), folder.c_str()), 0);
    ryx_cert_t *from_folder = ryx_cert_find_by_name("in-folder");
    ASSERT_TRUE(from_folder);
    EXPECT_EQ(pubOf(from_folder->enc_key), pubOf(other->enc_key));
    LogCapture log;
    EXPECT_EQ(ryx_cert_find_by_name("nobody"), nullptr);
    EXPECT_TRUE(log.contains(QStringLiteral("[DBG] [ryx_cert] Can't load cert 'nobody'")));
    EXPECT_EQ(ryx_cert_find_by_name(nullptr), nullptr);
}

TEST_F(RyxCert, TableKeepsOneCertificatePerNameAndDeletesTheOneGiven)
{
    // Plain pointers are used because ownership changes: an added certificate belongs to the
    // table, while a refused one stays with the caller.
    ryx_cert_t *a = ryx_cert_new("same");
    ryx_cert_t *b = ryx_cert_new("same");
    LogCapture log;
    EXPECT_EQ(ryx_cert_add(a), 0);
    EXPECT_EQ(ryx_cert_add(b), -2);
    EXPECT_TRUE(log.contains(QStringLiteral("[WRN] [ryx_cert] Certificate with name same already present in memory")));
    EXPECT_EQ(ryx_cert_add(nullptr), -1);
    // The refused certificate shares its name with the one in the table. Deletion has to go by the
    // object and not by the name, or this call would remove the wrong entry.
    ryx_cert_delete(b);
    EXPECT_EQ(ryx_cert_find_by_name("same"), a);
    ryx_cert_t *c = ryx_cert_new("third");
    ryx_cert_t *d = ryx_cert_new("fourth");
    ASSERT_EQ(ryx_cert_add(c), 0);
    ASSERT_EQ(ryx_cert_add(d), 0);
    // Takes out an entry from the middle, with neighbours on both sides. The list must then hold
    // the other two in the order they were added.
    ryx_cert_delete(c);
    ryx_list *all = ryx_cert_get_all_mem();
    ASSERT_EQ(ryx_list_length(all), 2u);
    EXPECT_EQ(all->data, a);
    EXPECT_EQ(all->next->data, d);
    ryx_list_free(all);
    ryx_cert_delete_by_name("same");
    EXPECT_EQ(ryx_cert_find_by_name("same"), nullptr);
    ryx_cert_delete_by_name("same");
    EXPECT_TRUE(log.contains(QStringLiteral("[WRN] [ryx_cert] Can't find \"same\" certificate to delete it")));
}

TEST_F(RyxCert, MetadataGettersNeverReadPastTheValue)
{
    CertPtr cert(ryx_cert_new("meta"));
    LogCapture log;
    // Only two bytes are stored where an int takes four. The getter uses those two, 07 00, logs
    // the mismatch and still gives 7.
    ryx_cert_add_meta_scalar(cert.get(), "short-int", RYX_CERT_META_INT, 7, 2);
    EXPECT_EQ(ryx_cert_get_meta_int(cert.get(), "short-int"), 7);
    EXPECT_TRUE(log.contains(QStringLiteral("[DBG] [ryx_cert] Metadata field corrupted")));
    ryx_cert_add_meta_scalar(cert.get(), "int", RYX_CERT_META_INT, 0xFFFFFFFEu, 4);
    // The four bytes are read back as a signed 32-bit number, so 0xFFFFFFFE is -2.
    EXPECT_EQ(ryx_cert_get_meta_int(cert.get(), "int"), -2);
    ryx_cert_add_meta_scalar(cert.get(), "when", RYX_CERT_META_DATETIME, 1700000000u, 8);
    EXPECT_EQ(ryx_cert_get_meta_time(cert.get(), "when"), 1700000000);
    // The item exists, but as a date and not as a period. A type mismatch gives -1, the same value
    // as a missing item.
    EXPECT_EQ(ryx_cert_get_meta_period(cert.get(), "when"), -1);
    EXPECT_TRUE(log.contains(QStringLiteral("[DBG] [ryx_cert] Requested and actual metadata types are not equal")));
    EXPECT_EQ(ryx_cert_get_meta_int(cert.get(), "missing"), -1);
    // A missing or empty boolean counts as true, so a caller that wants false must find a stored
    // 0.
    EXPECT_TRUE(ryx_cert_get_meta_bool(cert.get(), "missing"));
    ryx_cert_add_meta_scalar(cert.get(), "off", RYX_CERT_META_BOOL, 0, 1);
    EXPECT_FALSE(ryx_cert_get_meta_bool(cert.get(), "off"));
    ryx_cert_add_meta(cert.get(), "empty-bool", RYX_CERT_META_BOOL, nullptr, 0);
    EXPECT_TRUE(ryx_cert_get_meta_bool(cert.get(), "empty-bool"));
    ryx_cert_add_meta(cert.get(), "text", RYX_CERT_META_STRING, "first", 5);
    // Adding an existing key replaces its value, so there is one item per key. The loop with the
    // cut signatures below relies on this.
    ryx_cert_add_meta(cert.get(), "text", RYX_CERT_META_STRING, "second", 6);
    char *text = ryx_cert_get_meta_string(cert.get(), "text");
    EXPECT_STREQ(text, "second");
    free(text);
    EXPECT_EQ(ryx_cert_get_meta_string(cert.get(), "int"), nullptr);

    CertPtr signer(ryx_cert_generate_mem_with_seed("signer", RYX_ENC_KEY_TYPE_SIG_DILITHIUM, "s", 1));
    const Bytes container = sign(signer.get(), kMsg);
    ryx_cert_add_meta(cert.get(), "sig", RYX_CERT_META_SIGN, container.data(), container.size());
    ryx_sign_t *stored = ryx_cert_get_meta_sign(cert.get(), "sig");
    ASSERT_TRUE(stored);
    EXPECT_EQ(Bytes((uint8_t *)stored, (uint8_t *)stored + container.size()), container);
    // The getter must compare the stored length with what the container says about itself. A
    // missing last byte is enough to refuse it, as a caller would otherwise read beyond the value.
    for (size_t n : {size_t(0), size_t(5), size_t(20), container.size() - 1}) {
        ryx_cert_add_meta(cert.get(), "cut-sig", RYX_CERT_META_SIGN, container.data(), n);
        EXPECT_EQ(ryx_cert_get_meta_sign(cert.get(), "cut-sig"), nullptr) << n;
    }
    size_t length = 0;
    // The bytes run through 0 to 255 and start again, so zeros stand at positions 0 and 256. The
    // length has to come from the item and not from a search for a terminator.
    const Bytes custom = counting(300);
    ryx_cert_add_meta(cert.get(), "custom", RYX_CERT_META_CUSTOM, custom.data(), custom.size());
    uint8_t *value = (uint8_t *)ryx_cert_get_meta_custom(cert.get(), "custom", &length);
    ASSERT_EQ(length, 300u);
    EXPECT_EQ(Bytes(value, value + length), custom);

    // Starts from an empty log, so that the count of three below covers exactly the three refused
    // calls.
    log.clear();
    EXPECT_EQ(ryx_cert_new_meta("k", (ryx_cert_metadata_type_t)7, "x", 1), nullptr);
    // A null value is refused only together with a size: the empty boolean above was added with
    // null and size 0.
    EXPECT_EQ(ryx_cert_new_meta("k", RYX_CERT_META_CUSTOM, nullptr, 1), nullptr);
    EXPECT_EQ(ryx_cert_new_meta(nullptr, RYX_CERT_META_CUSTOM, "x", 1), nullptr);
    EXPECT_EQ(log.lines(QStringLiteral("WRN")).filter(QStringLiteral("Incorrect arguments for ryx_cert_new_meta()")).size(), 3);
    // A string cannot be given as a number, so the call logs a warning and adds nothing.
    ryx_cert_add_meta_scalar(cert.get(), "bad", RYX_CERT_META_STRING, 1, 4);
    EXPECT_TRUE(log.contains(QStringLiteral("[WRN] [ryx_cert] Incorrect metadata type for ryx_cert_add_meta_scalar()")));
    EXPECT_EQ(ryx_cert_get_meta(cert.get(), "bad"), nullptr);
}

TEST_F(RyxCert, DumpListsKeySizesAndItemsInKeyOrder)
{
    CertPtr cert(ryx_cert_generate_mem_with_seed("dumped", RYX_ENC_KEY_TYPE_SIG_DILITHIUM, "d", 1));
    ryx_cert_add_meta(cert.get(), "z-text", RYX_CERT_META_STRING, "hello", 5);
    ryx_cert_add_meta_scalar(cert.get(), "a-int", RYX_CERT_META_INT, 42, 4);
    ryx_cert_add_meta_scalar(cert.get(), "b-bool", RYX_CERT_META_BOOL, 1, 1);
    ryx_cert_add_meta(cert.get(), "c-raw", RYX_CERT_META_CUSTOM, "\x01\xAB", 2);
    // Each item line holds key, type number, length and value, split by tabs. The items were added
    // with "z-text" first and come out sorted by key. The two raw bytes 01 AB are printed as hex
    // digits.
    const std::string expected = "Certificate name: dumped\nSignature type: sig_dil\nPrivate key size: " +
                                 std::to_string(cert->enc_key->private_key_size) +
                                 "\nPublic key size: " + std::to_string(cert->enc_key->public_key_size) +
                                 "\nMetadata section count: 4\nCertificates signatures chain size: 0\n"
                                 "Metadata sections\na-int\t2\t4\t42\nb-bool\t1\t1\t1\nc-raw\t6\t2\t01AB\n"
                                 "z-text\t0\t5\thello\n";
    EXPECT_EQ(dump(cert.get()), expected);
}

// A certificate's signature by another signs its serialised public key.
TEST_F(RyxCert, CertificateSignaturesCoverTheSerialisedPublicKey)
{
    CertPtr ca = makeCert(RYX_ENC_KEY_TYPE_SIG_DILITHIUM, "ca");
    CertPtr leaf = makeCert(RYX_ENC_KEY_TYPE_SIG_FALCON, "leaf");
    CertPtr peer = makeCert(RYX_ENC_KEY_TYPE_SIG_DILITHIUM, "peer");
    ASSERT_EQ(ryx_cert_add_cert_sign(leaf.get(), ca.get()), 0);
    ASSERT_EQ(ryx_cert_count_cert_sign(leaf.get()), 1u);
    ryx_sign_t *container = (ryx_sign_t *)leaf->signs->data;
    const size_t size = (size_t)ryx_sign_get_size(container);
    const Bytes pub = pubOf(leaf->enc_key);
    // No key is passed here, so the container has to carry the signer's public key. That proves
    // the signature fits the data but not who made it; the comparisons below tie it to a
    // certificate.
    EXPECT_EQ(ryx_sign_verify(container, size, pub.data(), pub.size()), 0);
    EXPECT_EQ(ryx_cert_compare_with_sign(ca.get(), container, size), 0);
    // The signer is a Dilithium certificate and the leaf a Falcon one, so the types already
    // differ. The peer has the right type but another key and must fail as well.
    EXPECT_EQ(ryx_cert_compare_with_sign(leaf.get(), container, size), -3);
    EXPECT_NE(ryx_cert_compare_with_sign(peer.get(), container, size), 0);
    EXPECT_EQ(ryx_cert_compare_with_sign(ca.get(), container, size - 1), -4);

    // A signer without a private key, and a certificate without a public key, are refused.
    CertPtr pub_only(ryx_cert_new("pub-only"));
    pub_only->enc_key = ryx_enc_key_new(RYX_ENC_KEY_TYPE_SIG_DILITHIUM);
    const Bytes ca_pub = pubOf(ca->enc_key);
    ASSERT_EQ(ryx_enc_key_deserialize_pub_key(pub_only->enc_key, ca_pub.data(), ca_pub.size()), 0);
    EXPECT_EQ(ryx_cert_add_cert_sign(leaf.get(), pub_only.get()), -1);
    // The refused signature left nothing behind: the earlier one is still the only entry.
    EXPECT_EQ(ryx_cert_count_cert_sign(leaf.get()), 1u);
    CertPtr empty(ryx_cert_new("empty"));
    LogCapture log;
    EXPECT_EQ(ryx_cert_add_cert_sign(empty.get(), ca.get()), -1);
    EXPECT_TRUE(log.contains(
        QStringLiteral("[ERR] [ryx_cert] No public key in cert \"empty\" that we are trying to sign with \"ca\"")));

    // Key hash and text forms come from the public-key container.
    uint8_t hash[32], expected[32];
    ASSERT_EQ(ryx_cert_get_pkey_hash(ca.get(), hash), 0);
    ryx_sha3_256(expected, ca_pub.data(), ca_pub.size());
    EXPECT_EQ(memcmp(hash, expected, 32), 0);
    char *hex = ryx_cert_get_pkey_str(ca.get(), "hex");
    ASSERT_TRUE(hex);
    // The text is "0x" and two digits for each byte, so ten characters cover the first four bytes
    // of the serialised key.
    EXPECT_EQ(std::string(hex).substr(0, 10), "0x03090000");
    free(hex);
    EXPECT_EQ(ryx_cert_get_pkey_hash(empty.get(), hash), -1);
    EXPECT_STREQ(ryx_cert_get_str_recommended_sign(), "sig_dil\nsig_falcon\nsig_sphincs\n");
}

TEST_F(RyxCert, ListsOfNamesAndTheirMergedKey)
{
    for (const char *name : {"p1", "p2", "p3"}) {
        CertPtr cert = makeCert(RYX_ENC_KEY_TYPE_SIG_DILITHIUM, name);
        ASSERT_EQ(ryx_cert_add(cert.get()), 0);
        cert.release(); // the table owns it
    }
    ryx_cert_t **certs = nullptr;
    size_t count = 0;
    // Spaces around the names are dropped, and the empty entry between the two commas is skipped,
    // so three names remain. The result is the sum of their signature sizes, which is three times
    // the first because the keys have the same type.
    const size_t total = ryx_cert_parse_str_list(" p1 ,p2,, p3 ", &certs, &count);
    ASSERT_EQ(count, 3u);
    ASSERT_TRUE(certs);
    EXPECT_STREQ(certs[2]->name, "p3");
    EXPECT_EQ(total, 3 * ryx_cert_sign_output_size(certs[0]));

    // The count is that of the whole array and the last argument is where to start, so 3 and 1
    // select certs[1] and certs[2].
    KeyPtr merged(ryx_cert_get_keys_from_certs(certs, 3, 1));
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->type, RYX_ENC_KEY_TYPE_MULTI_CHAINED);
    // It holds the keys from `start` on: the same key as certs[1] and certs[2] merged.
    ryx_enc_key_t *members[2] = {ryx_enc_key_dup(certs[1]->enc_key), ryx_enc_key_dup(certs[2]->enc_key)};
    // Duplicates go into the merge, so the certificates in the table keep their own keys.
    KeyPtr expected(ryx_enc_merge_keys_to_multisign_key(members, 2));
    ASSERT_TRUE(expected);
    EXPECT_EQ(pubOf(merged.get()), pubOf(expected.get()));
    ryx_sign_t *s = ryx_sign_create(merged.get(), kMsg.data(), kMsg.size());
    ASSERT_TRUE(s);
    EXPECT_EQ(ryx_sign_verify(s, (size_t)ryx_sign_get_size(s), kMsg.data(), kMsg.size()), 0);
    free(s);
    // A single certificate gives a plain key with no chained wrapper, as its public bytes equal
    // those of the certificate. The caller frees it, so it must not be the certificate's own key
    // object.
    KeyPtr single(ryx_cert_get_keys_from_certs(certs, 1, 0));
    ASSERT_TRUE(single);
    EXPECT_EQ(pubOf(single.get()), pubOf(certs[0]->enc_key));
    // Starting at the end of the array leaves no key to return.
    EXPECT_EQ(ryx_cert_get_keys_from_certs(certs, 3, 3), nullptr);
    // Frees only the array; the certificates belong to the table. It has to happen before the
    // calls below, which overwrite the pointer.
    free(certs);

    LogCapture log;
    // One unknown name fails the whole list, although "p1" is in the table. The outputs are reset
    // to null and 0, so a caller cannot go on with half a list.
    EXPECT_EQ(ryx_cert_parse_str_list("p1, nobody", &certs, &count), 0u);
    EXPECT_EQ(certs, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(log.contains(QStringLiteral("[WRN] [ryx_cert] Can't load cert nobody")));
    EXPECT_EQ(ryx_cert_parse_str_list(" , ", &certs, &count), 0u);
    EXPECT_GE(log.indexOf(QStringLiteral("[ERR] [ryx_cert] Memory allocation error in ryx_cert_parse_str_list, line")), 0);
}

// The debug line of a seeded key shows the public key's hash, never the seed's.
TEST_F(RyxCert, SeededGenerationLogsThePublicKeyHash)
{
    LogCapture log;
    const std::string seed = "secret seed";
    CertPtr cert(ryx_cert_generate_mem_with_seed("seeded", RYX_ENC_KEY_TYPE_SIG_DILITHIUM, seed.data(), seed.size()));
    ASSERT_TRUE(cert);
    uint8_t pkey_hash[32], seed_hash[32];
    ASSERT_EQ(ryx_cert_get_pkey_hash(cert.get(), pkey_hash), 0);
    // The seed is hashed with the same function as the key, and both hashes are put in the same
    // upper-case form. The absence check below therefore searches for the text that a logged seed
    // hash would have.
    ryx_sha3_256(seed_hash, (const uint8_t *)seed.data(), seed.size());
    auto upper = [](const uint8_t *h) { return QString::fromStdString(toHex(h, 32)).toUpper(); };
    EXPECT_TRUE(log.contains("[DBG] [ryx_cert] Certificate generated with seed, public key hash 0x" + upper(pkey_hash)));
    EXPECT_LT(log.indexOf(upper(seed_hash)), 0);
}

TEST_F(RyxCert, GenerateSavesOrKeepsNothing)
{
    const std::string file = path("made/gen.rcert");
    // The table owns the returned certificate, so the test does not delete it.
    ryx_cert_t *cert = ryx_cert_generate("gen", file.c_str(), RYX_ENC_KEY_TYPE_SIG_DILITHIUM);
    ASSERT_TRUE(cert);
    EXPECT_TRUE(ryx_cert_is_in_table(cert));
    EXPECT_EQ(readFile(file), memSave(cert));
    // A folder that cannot be made (a file stands in its way): nothing is kept.
    writeFile(path("blocker"), {1});
    LogCapture log;
    // "blocker" is an ordinary file, so it cannot serve as the folder of "x.rcert". The
    // certificate has been made by then, and it must not remain in the table once its save has
    // failed.
    EXPECT_EQ(ryx_cert_generate("blocked", path("blocker/x.rcert").c_str(), RYX_ENC_KEY_TYPE_SIG_DILITHIUM), nullptr);
    const QString no_dir = QString::fromStdString("[ERR] [ryx_cert_file] Can't create dir \"" + path("blocker") + "\"");
    EXPECT_TRUE(log.contains(no_dir)) << log.lines().join('\n').toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("[ERR] [ryx_cert] Can't save certificate to the file!")));
    EXPECT_EQ(ryx_cert_find_by_name("blocked"), nullptr);
    // The name is taken, so the call gives null even though the file name is a new one, and the
    // table keeps the first certificate.
    EXPECT_EQ(ryx_cert_generate("gen", path("other.rcert").c_str(), RYX_ENC_KEY_TYPE_SIG_DILITHIUM), nullptr);
    EXPECT_EQ(ryx_cert_find_by_name("gen"), cert);
    EXPECT_EQ(ryx_cert_generate("bad-type", path("bad.rcert").c_str(), RYX_ENC_KEY_TYPE_NULL), nullptr);
}

// Framework start loads the ".rcert" files of every folder of "resources"/"ca_folders".
TEST_F(RyxCert, FrameworkStartLoadsTheConfiguredFolders)
{
    // Saving the two certificates makes the first folder. The second is made by nobody here, so
    // the start itself must create both of its levels.
    const std::string ca1 = path("ca1"), ca2 = path("ca2/sub");
    for (const char *name : {"alpha", "beta"}) {
        CertPtr cert = makeCert(RYX_ENC_KEY_TYPE_SIG_DILITHIUM, name);
        ASSERT_EQ(ryx_cert_save_to_folder(cert.get(), ca1.c_str()), 0);
    }
    writeFile(ca1 + "/notes.txt", {'n'});
    // Three bytes are far less than a header. The load fails and is logged, but "alpha" and "beta"
    // from the same folder must still arrive.
    writeFile(ca1 + "/broken.rcert", {1, 2, 3});
    dir.write(QStringLiteral("etc/node.cfg"),
              QByteArray("[resources]\nca_folders=[") + ca1.c_str() + "," + ca2.c_str() + "]\n");
    // The configuration is shared by the process, so it is closed first and then read again from
    // the test's own folder. g_config must be set before ryx_enc_init, which finds the folders
    // through it.
    ryx_config_deinit();
    ASSERT_EQ(ryx_config_init(path("etc").c_str()), 0);
    g_config = ryx_config_open("node");
    ASSERT_TRUE(g_config);
    LogCapture log;
    EXPECT_EQ(ryx_enc_init(), 0);
    ryx_list *all = ryx_cert_get_all_mem();
    EXPECT_EQ(ryx_list_length(all), 2u);
    ryx_list_free(all);
    EXPECT_TRUE(ryx_cert_find_by_name("alpha") && ryx_cert_find_by_name("beta"));
    EXPECT_TRUE(log.contains(QStringLiteral("[ERR] [ryx_cert] Cert broken not loaded")));
    EXPECT_TRUE(log.contains(QStringLiteral("[DBG] [ryx_cert] Cert alpha loaded")));
    EXPECT_TRUE(log.contains(QString::fromStdString("[ * ] [ryx_cert] Added folder " + ca2)));
    EXPECT_EQ(modeOf(ca2), 0700u);
    EXPECT_EQ(modeOf(path("ca2")), 0700u);
    EXPECT_STREQ(ryx_cert_get_folder(0), ca1.c_str());
    EXPECT_STREQ(ryx_cert_get_folder(1), ca2.c_str());
    // Two folders are configured, so index 2 lies just past the end: the result is null, with the
    // error line checked next.
    EXPECT_EQ(ryx_cert_get_folder(2), nullptr);
    EXPECT_TRUE(log.contains(
        QStringLiteral("[ERR] [ryx_cert] No default cert path, check \"ca_folders\" in vorsanthe-node.cfg")));
    ryx_enc_deinit();
    EXPECT_EQ(ryx_cert_get_all_mem(), nullptr);
    EXPECT_EQ(ryx_cert_get_folder(0), nullptr);
    // Closes the configuration only after ryx_enc_deinit, then clears the global pointer so that a
    // later test does not meet a closed one.
    ryx_config_close(g_config);
    g_config = nullptr;
    ryx_config_deinit();
}

TEST_F(RyxCert, StaleTemporariesOfKilledSavesAreRemoved)
{
    CertPtr cert = makeCert(RYX_ENC_KEY_TYPE_SIG_DILITHIUM, "crash");
    const std::string folder = path("ca");
    const std::string file = folder + "/crash.rcert";
    ASSERT_EQ(ryx_cert_file_save(cert.get(), file.c_str()), 0);
    const Bytes whole = readFile(file);
    const QDir ca(QString::fromStdString(folder));
    // Lists again at each call. Six question marks match exactly six characters after the dot,
    // which is the shape of a save's temporary name.
    const auto temporaries = [&] { return ca.entryList({"crash.rcert.??????"}, QDir::Files | QDir::System); };
    // Saves in a loop, killed at random points: the file stays whole, and each save clears
    // what the killed one before it left, so at most one temporary is there at any time.
    unsigned seed = 29;
    // The delays run from 2000 to 21999 microseconds and repeat from run to run because of the
    // fixed seed. The exact moment of each kill still depends on the scheduler, so the checks must
    // hold wherever the save was stopped.
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
            for (;;)
                ryx_cert_file_save(cert.get(), file.c_str());
        usleep(2000 + rand_r(&seed) % 20000);
        kill(pid, SIGKILL);
        // Waits until the child is really gone. Only then is it certain that nothing writes to the
        // folder while the file and the temporaries are checked.
        ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
        EXPECT_EQ(readFile(file), whole);
        EXPECT_LE(temporaries().size(), 1);
    }
    // A temporary surely left by a killed save, and names that only look like one: a save in
    // progress (it holds its lock), another user's file, a folder, a five-letter suffix and
    // another certificate's temporary (left to its own save or a folder load).
    writeFile(file + ".Stale1", whole);
    chmod((file + ".Stale1").c_str(), 0600);
    writeFile(file + ".Live01", {});
    const int live = open((file + ".Live01").c_str(), O_RDONLY | O_CLOEXEC);
    // The lock is held until close(live) at the end, so it covers both the save and the folder
    // load. It belongs to this open of the file, so a second open in the same process meets it
    // just as another process would.
    ASSERT_EQ(flock(live, LOCK_EX), 0);
    writeFile(file + ".Othr01", {});
    // Giving a file to another user needs privileges. When that fails, the file is an ordinary
    // unlocked leftover of our own and the save removes it, so it is expected to remain only when
    // the change worked.
    const bool foreign = chown((file + ".Othr01").c_str(), 65534, 65534) == 0;
    ASSERT_TRUE(ca.mkdir("crash.rcert.Dir001"));
    writeFile(file + ".ABCDE", {});
    writeFile(folder + "/other.rcert.ABC123", {});
    ASSERT_EQ(ryx_cert_file_save(cert.get(), file.c_str()), 0);
    QStringList expected = {"crash.rcert", "crash.rcert.ABCDE", "crash.rcert.Dir001", "crash.rcert.Live01",
                            "other.rcert.ABC123"};
    if (foreign)
        expected << "crash.rcert.Othr01";
    // The conditional entry was appended after "other.rcert.ABC123", and the directory listing is
    // sorted by name, so the expected list needs the same order.
    expected.sort();
    EXPECT_EQ(ca.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name), expected);
    // Loading the folder clears every certificate's stale temporaries and loads none of them.
    ryx_cert_add_folder(folder.c_str());
    // The folder load is not tied to one certificate's name, so this leftover goes too. The locked
    // file, the folder and the five-letter name must stay.
    expected.removeOne("other.rcert.ABC123");
    EXPECT_EQ(ca.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name), expected);
    ryx_list *all = ryx_cert_get_all_mem();
    // One certificate is loaded, from "crash.rcert" itself. The locked temporary and the
    // five-letter name are still in the folder but do not count as certificates.
    EXPECT_EQ(ryx_list_length(all), 1u);
    ryx_list_free(all);
    close(live);
}
