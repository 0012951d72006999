// Whole published KAT files regenerated in their own format, the way the NIST generator
// writes them (the DRBG seeded with 0 ... 47 draws every entry's seed and message first,
// then each entry's seed reseeds it for key generation and encapsulation or signing). The
// SHA-256 of the text must equal the .sha256 beside the file, so a change in any field,
// its order or its spelling shows.
#include "kat_drbg.h"
#include "ryx_dilithium.h"
#include "ryx_falcon.h"
#include "ryx_kyber512.h"
#include "ryx_newhope1024cpa.h"
#include "ryx_picnic.h"
#include "ryx_qtesla.h"
#include "ryx_sphincsplus.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The fields an entry writes after its seed (and mlen, msg for signatures), in file order.
using Fields = std::vector<std::pair<std::string, std::string>>;

// Digits come out in upper case, high nibble first, so 0xA5 gives "A5". Empty input gives an empty
// string. The letter case is part of the hashed text, so changing it here breaks every file;
// sha256Hex lowers its own copy afterwards.
std::string hex(const uint8_t *p, size_t n)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}
std::string hex(const Bytes &b) { return hex(b.data(), b.size()); }

// regenerate writes these pairs in sequence, so their order here is the line order of the file.
Fields kemFields(const Bytes &pk, const Bytes &sk, const Bytes &ct, const Bytes &ss)
{
    return {{"pk", hex(pk)}, {"sk", hex(sk)}, {"ct", hex(ct)}, {"ss", hex(ss)}};
}

// smlen is taken from the size of sm, in decimal, so callers must trim sm to the bytes really
// written before passing it in.
Fields sigFields(const Bytes &pk, const Bytes &sk, const Bytes &sm)
{
    return {{"pk", hex(pk)}, {"sk", hex(sk)}, {"smlen", std::to_string(sm.size())}, {"sm", hex(sm)}};
}

// One entry under its own seed's DRBG; empty when a step failed.
using Entry = std::function<Fields(const Bytes &msg)>;

struct KatFile {
    const char *path;
    const char *header;
    size_t entries;
    bool signs; // signature files draw and write a message of 33 (count + 1) bytes
    Entry entry;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to show the parameter by
// its path instead of a dump of the struct.
void PrintTo(const KatFile &f, std::ostream *os) { *os << f.path; }

// The message argument is ignored: a KEM row has signs set to false and regenerate passes an empty
// one. The key pair must come before the encapsulation, both because the latter needs pk and
// because the two share one random stream.
Fields kyberEntry(const Bytes &)
{
    Bytes pk(RYX_KYBER512_PUBLICKEYBYTES), sk(RYX_KYBER512_SECRETKEYBYTES), ct(RYX_KYBER512_CIPHERTEXTBYTES), ss(32);
    if (ryx_kyber512_keypair(pk.data(), sk.data()) != 0 || ryx_kyber512_enc(ct.data(), ss.data(), pk.data()) != 0)
        return {};
    return kemFields(pk, sk, ct, ss);
}

Entry newhopeEntry(ryx_newhope_variant variant)
{
    // The variant is captured by value because the closure is stored in kFiles and runs long after
    // newhopeEntry has returned.
    return [variant](const Bytes &) -> Fields {
        Bytes pk(RYX_NEWHOPE1024_PUBLICKEYBYTES), sk(RYX_NEWHOPE1024_SECRETKEYBYTES);
        Bytes ct(RYX_NEWHOPE1024_CIPHERTEXTBYTES), ss(RYX_NEWHOPE1024_SSBYTES);
        if (ryx_newhope1024cpa_keypair(pk.data(), sk.data(), variant) != 0 ||
            ryx_newhope1024cpa_enc(ct.data(), ss.data(), pk.data(), variant) != 0)
            return {};
        return kemFields(pk, sk, ct, ss);
    };
}

Fields sphincsEntry(const Bytes &msg)
{
    // The buffer has room for the message plus one signature. The signer reports the length it
    // used in smlen, and the resize below cuts sm to it so that no unused tail reaches the text.
    Bytes pk(RYX_SPHINCSPLUS_PUBLICKEYBYTES), sk(RYX_SPHINCSPLUS_SECRETKEYBYTES), sm(msg.size() + RYX_SPHINCSPLUS_BYTES);
    size_t smlen = 0;
    if (ryx_sphincsplus_keypair(pk.data(), sk.data()) != 0 ||
        ryx_sphincsplus_sign(sm.data(), &smlen, msg.data(), msg.size(), sk.data()) != 0)
        return {};
    sm.resize(smlen);
    return sigFields(pk, sk, sm);
}

// Dilithium mode 3 (kind 3); a signature record holds the whole signed message.
Fields dilithiumEntry(const Bytes &msg)
{
    // Zeroed records make the three frees at the end valid on every path: if key generation fails,
    // the && skips signing, sig.sig_data is still null, and free(nullptr) does nothing.
    dilithium_public_key_t pub{};
    dilithium_private_key_t priv{};
    dilithium_signature_t sig{};
    Fields f;
    // The key bytes are copied out by fixed lengths, 1760 public and 3856 private, which hold for
    // mode 3 alone. The copies must be taken before the frees below.
    if (dilithium_crypto_sign_keypair(&pub, &priv, 3, nullptr, 0) == 0 &&
        dilithium_crypto_sign(&sig, msg.data(), msg.size(), &priv) == 0)
        f = sigFields(Bytes(pub.data, pub.data + 1760), Bytes(priv.data, priv.data + 3856),
                      Bytes(sig.sig_data, sig.sig_data + sig.sig_len));
    free(sig.sig_data);
    free(pub.data);
    free(priv.data);
    return f;
}

// sm = signature length (u32 little-endian), message, signature.
Entry picnicEntry(picnic_params_t set)
{
    return [set](const Bytes &msg) -> Fields {
        picnic_private_key_t priv; // records on the stack: nothing to free
        picnic_public_key_t pub;
        if (picnic_keys_gen(&priv, &pub, set, nullptr, 0) != 0)
            return {};
        // The key buffers are 65 and 97 bytes, upper bounds for the sets used here. The write
        // calls return the length used, and the resizes below trim to it.
        Bytes pk(1 + 2 * 32), sk(1 + 3 * 32), sig(picnic_signature_size(set));
        const int pk_len = picnic_write_public_key(&pub, pk.data(), pk.size());
        const int sk_len = picnic_write_private_key(&priv, sk.data(), sk.size());
        // sig_len goes in as the capacity of sig and comes back as the length of the signature,
        // which may be shorter, so the copy into sm stops at sig_len and not at sig.size().
        size_t sig_len = sig.size();
        const bool ok = pk_len > 0 && sk_len > 0 && picnic_sign(&priv, msg.data(), msg.size(), sig.data(), &sig_len) == 0;
        if (!ok)
            return {};
        pk.resize(pk_len);
        sk.resize(sk_len);
        // Lowest byte first: a length of 0x00008500 is written as 00 85 00 00.
        Bytes sm = {uint8_t(sig_len), uint8_t(sig_len >> 8), uint8_t(sig_len >> 16), uint8_t(sig_len >> 24)};
        sm.insert(sm.end(), msg.begin(), msg.end());
        sm.insert(sm.end(), sig.begin(), sig.begin() + sig_len);
        return sigFields(pk, sk, sm);
    };
}

// sm = signature, message.
Entry teslaEntry(uint32_t kind)
{
    return [kind](const Bytes &msg) -> Fields {
        // All the kinds share this closure, so the key lengths come from the parameter record
        // filled for the captured kind.
        tesla_param_record p;
        tesla_params_init(&p, kind);
        tesla_public_key_t pub{};
        tesla_private_key_t priv{};
        tesla_signature_t sig{};
        Fields f;
        if (tesla_crypto_sign_keypair(&pub, &priv, kind, nullptr, 0) == 0 &&
            tesla_crypto_sign(&sig, msg.data(), msg.size(), &priv) == 0) {
            Bytes sm(sig.sig_data, sig.sig_data + sig.sig_len);
            // The message goes after the signature here, whereas picnicEntry puts it before;
            // swapping the two keeps smlen right but changes sm.
            sm.insert(sm.end(), msg.begin(), msg.end());
            f = sigFields(Bytes(pub.data, pub.data + p.CRYPTO_PUBLICKEYBYTES),
                          Bytes(priv.data, priv.data + p.CRYPTO_SECRETKEYBYTES), sm);
        }
        free(sig.sig_data);
        free(pub.data);
        free(priv.data);
        return f;
    };
}

Entry falconEntry(unsigned logn)
{
    return [logn](const Bytes &msg) -> Fields {
        // logn is the base-2 logarithm of the Falcon degree, so 9 gives 512 and 10 gives 1024. The
        // 2000 extra bytes are headroom for the signature and its framing, and smlen cuts them off
        // below.
        Bytes sk(ryx_falcon_privkey_size(logn)), pk(ryx_falcon_pubkey_size(logn)), sm(msg.size() + 2000);
        size_t smlen = 0;
        if (ryx_falcon_keygen(logn, nullptr, 0, sk.data(), sk.size(), pk.data(), pk.size()) != 0 ||
            ryx_falcon_nist_sign(logn, sm.data(), &smlen, msg.data(), msg.size(), sk.data()) != 0)
            return {};
        sm.resize(smlen);
        return sigFields(pk, sk, sm);
    };
}

// A row's path serves three ends: it locates the .sha256 file, labels failures and becomes the
// test name. The header text is hashed as the first line of the output, so it must match the
// published spelling exactly.
const KatFile kFiles[] = {
    {"kyber512-r3/PQCkemKAT_1632.rsp", "Kyber512", 100, false, kyberEntry},
    {"newhope1024-cpa-kem/round1-round2/PQCkemKAT_1792.rsp", "NewHope1024-CPAKEM", 100, false,
     newhopeEntry(RYX_NEWHOPE_ROUND2)},
    {"newhope1024-cpa-kem/domainsep-2020/PQCkemKAT_1792.rsp", "NewHope1024-CPAKEM", 100, false,
     newhopeEntry(RYX_NEWHOPE_DOMAINSEP_2020)},
    {"sphincsplus-sha2-128f-simple-v3.1/PQCsignKAT_64.rsp", "SPHINCS+", 100, true, sphincsEntry},
    {"dilithium-r1-2017/PQCsignKAT_3856.rsp", "Dilithium", 100, true, dilithiumEntry},
    {"picnic-v1/v3.0-2018-09-06/kat_l1_fs.txt", "picnicl1fs", 1, true, picnicEntry(Picnic_L1_FS)},
    {"picnic-v1/v3.0-2018-09-06/kat_l1_ur.txt", "picnicl1ur", 1, true, picnicEntry(Picnic_L1_UR)},
    {"picnic-v1/v3.0-2018-09-06/kat_l3_fs.txt", "picnicl3fs", 1, true, picnicEntry(Picnic_L3_FS)},
    {"picnic-v1/v3.0-2018-09-06/kat_l3_ur.txt", "picnicl3ur", 1, true, picnicEntry(Picnic_L3_UR)},
    {"picnic-v1/v3.0-2018-09-06/kat_l5_fs.txt", "picnicl5fs", 1, true, picnicEntry(Picnic_L5_FS)},
    {"picnic-v1/v3.0-2018-09-06/kat_l5_ur.txt", "picnicl5ur", 1, true, picnicEntry(Picnic_L5_UR)},
    {"qtesla-r1-2018-08-27/PQCsignKAT_qTesla-I.rsp", "qTesla-I", 100, true, teslaEntry(0)},
    {"qtesla-r1-2018-08-27/PQCsignKAT_qTesla-III-size.rsp", "qTesla-III-size", 100, true, teslaEntry(1)},
    {"qtesla-r1-2018-08-27/PQCsignKAT_qTesla-III-speed.rsp", "qTesla-III-speed", 100, true, teslaEntry(2)},
    {"qtesla-r1-2018-08-27/PQCsignKAT_qTesla-p-I.rsp", "qTesla-p-I", 100, true, teslaEntry(3)},
    {"qtesla-r1-2018-08-27/PQCsignKAT_qTesla-p-III.rsp", "qTesla-p-III", 100, true, teslaEntry(4)},
    {"falcon-r3/falcon512-KAT.rsp", "Falcon-512", 100, true, falconEntry(9)},
    {"falcon-r3/falcon1024-KAT.rsp", "Falcon-1024", 100, true, falconEntry(10)},
};

std::string regenerate(const KatFile &f)
{
    ryx_test::KatDrbg drbg = ryx_test::KatDrbg::fileStart();
    std::vector<Bytes> seeds, msgs;
    // Seeds and messages must be drawn in this one pass, alternating, before any entry runs.
    // Message lengths grow by 33 bytes, from 33 for entry 0 to 3300 for entry 99. KEM rows draw no
    // message at all, since an extra draw would shift every later seed.
    for (size_t i = 0; i < f.entries; ++i) {
        seeds.push_back(drbg.bytes(48));
        msgs.push_back(f.signs ? drbg.bytes(33 * (i + 1)) : Bytes());
    }
    std::string out = std::string("# ") + f.header + "\n\n";
    for (size_t i = 0; i < f.entries; ++i) {
        out += "count = " + std::to_string(i) + "\nseed = " + hex(seeds[i]) + "\n";
        if (f.signs)
            out += "mlen = " + std::to_string(msgs[i].size()) + "\nmsg = " + hex(msgs[i]) + "\n";
        Fields fields;
        {
            // The inner braces limit the source to a single entry. Each entry thus starts from its
            // own seed, whatever number of bytes the one before it consumed.
            ryx_test::KatRandomSource source(seeds[i]);
            fields = f.entry(msgs[i]);
        }
        // EXPECT is used because ASSERT needs a function returning void. The loop carries on after
        // a failed entry, so the message names each failing count, and the hash comparison then
        // fails as well.
        EXPECT_FALSE(fields.empty()) << f.path << " count " << i;
        for (const auto &kv : fields)
            out += kv.first + " = " + kv.second + "\n";
        // The blank line follows the last entry too and is part of the hashed text.
        out += "\n";
    }
    return out;
}

std::string sha256Hex(const std::string &text)
{
    uint8_t md[32];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr);
    std::string h = hex(md, len);
    // The published hash is compared as a case-sensitive string, so the upper-case output of hex
    // is lowered first.
    for (char &c : h)
        c = (char)tolower((unsigned char)c);
    return h;
}

class KatFiles : public ::testing::TestWithParam<KatFile>
{
};

} // namespace

TEST_P(KatFiles, RegeneratedFileHasThePublishedHash)
{
    const KatFile &f = GetParam();
    std::ifstream in(ryx_test::katPath(std::string(f.path) + ".sha256"));
    std::string published;
    // The extraction stops at white space, so only the first word is taken as the hash and a file
    // name after it would be ignored. A missing or empty file ends the test here, before the
    // costly regeneration.
    ASSERT_TRUE(in >> published) << f.path;
    EXPECT_EQ(sha256Hex(regenerate(f)), published) << f.path;
}

INSTANTIATE_TEST_SUITE_P(Published, KatFiles, ::testing::ValuesIn(kFiles), [](const auto &info) {
    std::string name;
    // GoogleTest allows only letters, digits and underscores in these names, and they must be
    // unique. "falcon-r3/falcon512-KAT.rsp" becomes "falcon_r3_falcon512_KAT_rsp". The two NewHope
    // rows share a file name and are told apart by their directories.
    for (const char *p = info.param.path; *p; ++p)
        name += isalnum((unsigned char)*p) ? *p : '_';
    return name;
});
