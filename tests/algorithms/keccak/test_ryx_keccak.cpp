// Keccak functions: SHA-3 and SHAKE equal OpenSSL's EVP results over the block-boundary
// lengths, incremental use equals one-shot use, cSHAKE gives the SP 800-185 samples and,
// for customisations around the block sizes, the encoding that OpenSSL's KMAC confirms.
#include "ryx_keccak.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Input lengths around the rates (136 and 168 bytes) and one of several blocks.
const size_t kLengths[] = {0, 1, 135, 136, 137, 168, 1000};

// The values wrap modulo 256 and, as 7 is odd, repeat only after 256 bytes. Neighbouring blocks of
// 136 or 168 bytes therefore differ, and a block that is skipped, repeated or swapped changes the
// digest.
Bytes pattern(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = uint8_t(i * 7 + 3);
    return b;
}

Bytes openssl_digest(const char *name, const Bytes &in, size_t out_len)
{
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    const EVP_MD *md = EVP_get_digestbyname(name);
    Bytes out(out_len);
    EXPECT_TRUE(md);
    EXPECT_EQ(EVP_DigestInit_ex(ctx, md, nullptr), 1);
    EXPECT_EQ(EVP_DigestUpdate(ctx, in.data(), in.size()), 1);
    // SHAKE has no fixed output length and needs the XOF call, which fills whatever size is asked
    // for. The fixed digests write their own full size, so out_len must be exactly that size,
    // which the check on n confirms.
    if (EVP_MD_flags(md) & EVP_MD_FLAG_XOF) {
        EXPECT_EQ(EVP_DigestFinalXOF(ctx, out.data(), out.size()), 1);
    } else {
        unsigned int n = 0;
        EXPECT_EQ(EVP_DigestFinal_ex(ctx, out.data(), &n), 1);
        EXPECT_EQ(n, out_len);
    }
    EVP_MD_CTX_free(ctx);
    return out;
}

Bytes from_hex(const std::string &hex)
{
    Bytes b;
    // Takes two digits at a time; an odd digit at the end is dropped, and an empty string gives no
    // bytes.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        b.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return b;
}

// The encodings of SP 800-185, written here for the comparisons below.
Bytes left_encode(uint64_t x)
{
    Bytes b;
    // Puts the bytes in front one by one, lowest first, so they end up with the highest first, and
    // then their count before them. 256 becomes 02 01 00. The loop body runs once even for 0,
    // which must be encoded as 01 00 and not as an empty number.
    do
        b.insert(b.begin(), uint8_t(x));
    while (x >>= 8);
    b.insert(b.begin(), uint8_t(b.size()));
    return b;
}

Bytes right_encode(uint64_t x)
{
    Bytes b = left_encode(x);
    // Moves the count from the front to the back: 256 goes from 02 01 00 to 01 00 02.
    b.push_back(b.front());
    b.erase(b.begin());
    return b;
}

Bytes encode_string(const Bytes &s)
{
    // The length is counted in bits, not bytes: 32 bytes are announced as 256, and an empty string
    // is encoded as 01 00.
    Bytes b = left_encode(uint64_t(s.size()) * 8);
    b.insert(b.end(), s.begin(), s.end());
    return b;
}

Bytes bytepad(const Bytes &x, unsigned w)
{
    Bytes b = left_encode(w);
    b.insert(b.end(), x.begin(), x.end());
    // Rounds up to a whole number of w-byte blocks and fills with zeros. With w = 136, 137 bytes
    // grow to 272, while exactly 136 stay as they are and get no extra block.
    b.resize((b.size() + w - 1) / w * w, 0);
    return b;
}

// The left operand is taken by value, so the caller's own vector is not changed by the append.
Bytes concat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// cSHAKE with function name `name` and customisation `custom` over `in`, through the
// sponge: bytepad(encode_string(name) || encode_string(custom), rate) || in.
Bytes sponge_cshake(unsigned rate, const Bytes &name, const Bytes &custom, const Bytes &in, size_t out_len)
{
    ryx_keccak_sponge s;
    EXPECT_EQ(ryx_keccak_sponge_init(&s, rate, RYX_KECCAK_SUFFIX_CSHAKE), 0);
    // The prefix is a whole number of rate-sized blocks, so the input absorbed after it starts on
    // a fresh block. A different rate here than in the init call would break that.
    const Bytes prefix = bytepad(concat(encode_string(name), encode_string(custom)), rate);
    EXPECT_EQ(ryx_keccak_sponge_absorb(&s, prefix.data(), prefix.size()), 0);
    EXPECT_EQ(ryx_keccak_sponge_absorb(&s, in.data(), in.size()), 0);
    Bytes out(out_len);
    ryx_keccak_sponge_squeeze(&s, out.data(), out.size());
    return out;
}

Bytes openssl_kmac(const char *name, const Bytes &key, const Bytes &custom, const Bytes &in, size_t out_len)
{
    EVP_MAC *mac = EVP_MAC_fetch(nullptr, name, nullptr);
    EVP_MAC_CTX *ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
    Bytes out(out_len);
    EXPECT_TRUE(ctx);
    // If the algorithm cannot be fetched, the all-zero output is returned so that the caller's
    // comparison fails without a crash. mac may be null here, which EVP_MAC_free accepts.
    if (!ctx) {
        EVP_MAC_free(mac);
        return out;
    }
    size_t size = out_len, written = 0;
    // The parameters hold only pointers to custom and size, so both must stay alive until
    // EVP_MAC_init has read them. The size matters beyond the buffer: KMAC hashes the output
    // length as part of its input, so another length gives an unrelated result and not a shorter
    // one.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_MAC_PARAM_CUSTOM, const_cast<uint8_t *>(custom.data()), custom.size()),
        OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size), OSSL_PARAM_construct_end()};
    EXPECT_EQ(EVP_MAC_init(ctx, key.data(), key.size(), params), 1);
    EXPECT_EQ(EVP_MAC_update(ctx, in.data(), in.size()), 1);
    EXPECT_EQ(EVP_MAC_final(ctx, out.data(), &written, out.size()), 1);
    EXPECT_EQ(written, out_len);
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    return out;
}

} // namespace

TEST(RyxKeccak, Sha3DigestsEqualOpenSsl)
{
    for (size_t len : kLengths) {
        SCOPED_TRACE(len);
        const Bytes in = pattern(len);
        Bytes out(64);
        ryx_sha3_256(out.data(), in.data(), in.size());
        // The buffer is sized for SHA3-512, and SHA3-256 fills only its first 32 bytes.
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 32), openssl_digest("SHA3-256", in, 32));
        ryx_sha3_512(out.data(), in.data(), in.size());
        EXPECT_EQ(out, openssl_digest("SHA3-512", in, 64));
    }
}

TEST(RyxKeccak, ShakeOutputsOfEveryLengthEqualOpenSsl)
{
    // Lengths just below, on and above both rates show a squeeze that permutes one byte too early
    // or too late; 500 and 1000 run over several blocks.
    const size_t out_lengths[] = {1, 16, 32, 135, 136, 137, 167, 168, 169, 500, 1000};
    for (size_t len : kLengths) {
        const Bytes in = pattern(len);
        for (size_t out_len : out_lengths) {
            SCOPED_TRACE(testing::Message() << "in " << len << " out " << out_len);
            Bytes out(out_len);
            ryx_shake128(out.data(), out_len, in.data(), in.size());
            EXPECT_EQ(out, openssl_digest("SHAKE128", in, out_len));
            ryx_shake256(out.data(), out_len, in.data(), in.size());
            EXPECT_EQ(out, openssl_digest("SHAKE256", in, out_len));
        }
    }
}

TEST(RyxKeccak, RepeatedSqueezesContinueTheOutputStream)
{
    // Pieces that start and end inside blocks, on block edges and across several blocks.
    const size_t pieces[] = {1, 7, 160, 168, 1, 135, 136, 400, 2};
    // The pieces add up to 1010 bytes. For SHAKE128 they end at 1, 8, 168, 336, 337, 472, 608,
    // 1008 and 1010, of which 168, 336 and 1008 are block edges.
    size_t total = 0;
    for (size_t p : pieces)
        total += p;
    for (size_t len : kLengths) {
        SCOPED_TRACE(len);
        const Bytes in = pattern(len);
        ryx_keccak_sponge s128, s256;
        ryx_shake128_init(&s128);
        ryx_shake256_init(&s256);
        ASSERT_EQ(ryx_keccak_sponge_absorb(&s128, in.data(), in.size()), 0);
        ASSERT_EQ(ryx_keccak_sponge_absorb(&s256, in.data(), in.size()), 0);
        Bytes got128, got256;
        for (size_t p : pieces) {
            Bytes a(p), b(p);
            ryx_keccak_sponge_squeeze(&s128, a.data(), p);
            ryx_keccak_sponge_squeeze(&s256, b.data(), p);
            got128.insert(got128.end(), a.begin(), a.end());
            got256.insert(got256.end(), b.begin(), b.end());
        }
        // OpenSSL produces all the bytes in one call, so any gap or repeat between two squeezes
        // shows from that place on.
        EXPECT_EQ(got128, openssl_digest("SHAKE128", in, total));
        EXPECT_EQ(got256, openssl_digest("SHAKE256", in, total));
    }
}

TEST(RyxKeccak, AbsorbingInPiecesEqualsOneShot)
{
    const size_t pieces[] = {1, 3, 8, 13, 64, 135, 136, 137, 200};
    const Bytes in = pattern(1000);
    for (size_t piece : pieces) {
        SCOPED_TRACE(piece);
        ryx_keccak_sponge s;
        ryx_sha3_256_init(&s);
        // The last piece may be shorter: with pieces of 137, seven cover 959 bytes and the last
        // one holds 41.
        for (size_t off = 0; off < in.size(); off += piece)
            ryx_keccak_sponge_absorb(&s, in.data() + off, std::min(piece, in.size() - off));
        Bytes out(32);
        ryx_sha3_256_final(&s, out.data());
        EXPECT_EQ(out, openssl_digest("SHA3-256", in, 32));
    }
}

TEST(RyxKeccak, AbsorbAndSqueezeBlocksEqualShake)
{
    const Bytes in = pattern(137);
    ryx_keccak_sponge s;
    // No init call comes before this, so the function has to set up the state itself. The same
    // sponge is reused below for SHAKE256 after it has been squeezed, which relies on this again.
    ryx_shake128_absorb(&s, in.data(), in.size());
    Bytes blocks(3 * RYX_SHAKE128_RATE);
    ryx_shake128_squeezeblocks(blocks.data(), 1, &s);
    // Goes on with the second block; starting over at the first would repeat the bytes already
    // written.
    ryx_shake128_squeezeblocks(blocks.data() + RYX_SHAKE128_RATE, 2, &s);
    EXPECT_EQ(blocks, openssl_digest("SHAKE128", in, blocks.size()));

    ryx_shake256_absorb(&s, in.data(), in.size());
    blocks.assign(2 * RYX_SHAKE256_RATE, 0);
    ryx_shake256_squeezeblocks(blocks.data(), 2, &s);
    EXPECT_EQ(blocks, openssl_digest("SHAKE256", in, blocks.size()));
    EXPECT_EQ(ryx_keccak_sponge_absorb(&s, in.data(), 1), -1) << "no absorbing once squeezing";
}

// Four different inputs of each length, around one and two blocks of either rate: every
// output of each four-way form this CPU runs (AVX-512VL, AVX2, one after the other) and of
// the form the library picks is OpenSSL's SHAKE of its own input.
TEST(RyxKeccak, FourWayShakeEqualsOpenSslPerInput)
{
    struct Shake {
        const char *name;
        unsigned rate;
        // Takes four output pointers, a number of whole blocks (not bytes), four input pointers
        // and one length that all four inputs share.
        void (*x4)(uint8_t *const *, size_t, const uint8_t *const *, size_t);
    };
    const Shake shakes[] = {{"SHAKE128", RYX_SHAKE128_RATE, ryx_shake128_x4},
                            {"SHAKE256", RYX_SHAKE256_RATE, ryx_shake256_x4}};
    const size_t lengths[] = {0, 1, 33, 135, 136, 137, 167, 168, 169, 336, 1000};
    const int forms = ryx_keccak_x4_forms();
    for (const Shake &sh : shakes)
        for (int form : {RYX_KECCAK_X4_SERIAL, RYX_KECCAK_X4_AVX2, RYX_KECCAK_X4_AVX512, 0}) {
            // forms is a bit mask of what this CPU can run. A form outside it is skipped, as its
            // instructions would stop the program; 0 stands for the library's own choice and is
            // always tested.
            if (form && !(forms & form))
                continue;
            for (size_t len : lengths)
                for (size_t nblocks : {1, 5}) {
                    SCOPED_TRACE(testing::Message() << sh.name << ", form " << form << ", length " << len << ", "
                                                    << nblocks << " blocks");
                    Bytes in[4], out[4];
                    uint8_t *outs[4];
                    const uint8_t *ins[4];
                    for (unsigned k = 0; k < 4; k++) {
                        in[k] = pattern(len);
                        // The masks are 0x55, 0xAA, 0xFF and, after wrapping, 0x54, so no two
                        // inputs agree and a result put in another input's place is noticed. At
                        // length 0 the four inputs are the same.
                        for (size_t i = 0; i < len; i++)
                            in[k][i] ^= uint8_t(0x55 * (k + 1));
                        out[k].assign(nblocks * sh.rate, 0);
                        outs[k] = out[k].data();
                        ins[k] = in[k].data();
                    }
                    if (form)
                        ryx_shake_x4_form(form, sh.rate, outs, nblocks, ins, len);
                    else
                        sh.x4(outs, nblocks, ins, len);
                    for (unsigned k = 0; k < 4; k++)
                        EXPECT_EQ(out[k], openssl_digest(sh.name, in[k], out[k].size())) << "input " << k;
                }
        }
}

TEST(RyxKeccak, GenericInstanceWithSha3ParametersIsSha3AndGoesOnSqueezing)
{
    const Bytes in = pattern(300);
    ryx_keccak_hash h;
    // The first numbers are in bits: a rate of 1088 and a capacity of 512 fill the 1600-bit state,
    // and the output is 256 bits, the parameters of SHA3-256.
    ASSERT_EQ(ryx_keccak_hash_init(&h, 1088, 512, 256, RYX_KECCAK_SUFFIX_SHA3), 0);
    ASSERT_EQ(ryx_keccak_hash_update(&h, in.data(), 100), 0);
    ASSERT_EQ(ryx_keccak_hash_update(&h, in.data() + 100, 200), 0);
    Bytes out(32 + 896);
    ASSERT_EQ(ryx_keccak_hash_final(&h, out.data()), 0);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 32), openssl_digest("SHA3-256", in, 32));
    // The longer outputs of the key types: the same sponge read on.
    ASSERT_EQ(ryx_keccak_hash_squeeze(&h, out.data() + 32, 896), 0);
    ryx_keccak_sponge s;
    ryx_sha3_256_init(&s);
    ryx_keccak_sponge_absorb(&s, in.data(), in.size());
    Bytes stream(out.size());
    ryx_keccak_sponge_squeeze(&s, stream.data(), stream.size());
    EXPECT_EQ(out, stream);
    // The hash is already finished, so a second final must be refused.
    EXPECT_EQ(ryx_keccak_hash_final(&h, out.data()), -1);
}

TEST(RyxKeccak, GenericInstanceRefusesBadParameters)
{
    ryx_keccak_hash h;
    // Each of these calls breaks one rule. 1088 + 511 is not 1600; 1087 + 513 is, but the rate is
    // not a whole number of bytes; 255 output bits are not whole bytes either; the suffix may not
    // be zero; and a rate of 1600 leaves no capacity.
    EXPECT_EQ(ryx_keccak_hash_init(&h, 1088, 511, 256, 0x06), -1);
    EXPECT_EQ(ryx_keccak_hash_init(&h, 1087, 513, 256, 0x06), -1);
    EXPECT_EQ(ryx_keccak_hash_init(&h, 1088, 512, 255, 0x06), -1);
    EXPECT_EQ(ryx_keccak_hash_init(&h, 1088, 512, 256, 0x00), -1);
    EXPECT_EQ(ryx_keccak_hash_init(&h, 1600, 0, 256, 0x06), -1);
    // SHAKE128's parameters: 1344 + 256 = 1600, and an output length of 0 is allowed, since an
    // extendable output has no fixed one.
    EXPECT_EQ(ryx_keccak_hash_init(&h, 1344, 256, 0, 0x1F), 0);
}

TEST(RyxKeccak, CshakeGivesThePublishedSamples)
{
    std::ifstream file(RYX_KECCAK_VECTORS "/cshake.txt");
    ASSERT_TRUE(file.good());
    const std::string custom = "Email Signature";
    int rows = 0;
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string fn, data, bits, expected;
        // A row has four fields separated by spaces: function, input, output length in bits and
        // expected output. The bit count is divided by 8 for the buffer.
        fields >> fn >> data >> bits >> expected;
        // "000102...C7(200-bytes)" stands for the bytes 00 to C7.
        const Bytes in = data.find("...") != std::string::npos ? [] {
            Bytes b(200);
            for (size_t i = 0; i < b.size(); i++)
                b[i] = uint8_t(i);
            return b;
        }()
                                                              : from_hex(data);
        Bytes out(std::stoul(bits) / 8);
        const auto *c = reinterpret_cast<const uint8_t *>(custom.data());
        SCOPED_TRACE(line);
        if (fn == "cSHAKE128")
            ryx_cshake128(out.data(), out.size(), c, custom.size(), in.data(), in.size());
        else
            ryx_cshake256(out.data(), out.size(), c, custom.size(), in.data(), in.size());
        EXPECT_EQ(out, from_hex(expected));
        rows++;
    }
    // Without the count, a file holding only comments or blank lines would pass with nothing
    // compared.
    EXPECT_EQ(rows, 4);
}

// Customisations whose encoded prefix ends just before, on and just after one and two
// blocks of either rate (136 and 168 bytes), and whose bit length takes one or two bytes.
// No outside cSHAKE takes them, but OpenSSL's KMAC is cSHAKE named "KMAC": the same
// encodings through the sponge give OpenSSL's KMAC128 and KMAC256 for each of them, and
// with the empty name they must give our cSHAKE.
TEST(RyxKeccak, CshakeCustomisationsAroundTheBlocksEqualTheEncodingCheckedByOpenSslKmac)
{
    // From 32 bytes on, the customisation's length field takes 3 bytes. With the 2 bytes for the
    // rate and 2 for an empty name that makes 7 + n, so n = 129 fills 136 bytes and n = 161 fills
    // 168. The name KMAC takes 6 bytes, giving 11 + n, and 125 and 157 fill the block. The values
    // near 261, 265, 325 and 329 do the same for two blocks.
    const size_t lengths[] = {1,   15,  31,  32,  33,  124, 125, 126, 128, 129, 130, 156, 157, 158, 160, 161,
                              162, 260, 261, 262, 264, 265, 266, 324, 325, 326, 328, 329, 330, 511, 512};
    const Bytes key = pattern(32), in = pattern(137), kmac = {'K', 'M', 'A', 'C'};
    struct Function {
        const char *kmac;
        unsigned rate;
        size_t out_len;
        void (*cshake)(uint8_t *, size_t, const uint8_t *, size_t, const uint8_t *, size_t);
    };
    for (const Function &f : {Function{"KMAC128", RYX_SHAKE128_RATE, 32, ryx_cshake128},
                              Function{"KMAC256", RYX_SHAKE256_RATE, 64, ryx_cshake256}})
        for (size_t len : lengths) {
            SCOPED_TRACE(testing::Message() << f.kmac << ", customisation of " << len << " bytes");
            Bytes custom(len);
            for (size_t i = 0; i < len; i++)
                custom[i] = uint8_t(0xA5 ^ (i * 13));
            // KMAC(K, X, L, S) = cSHAKE(bytepad(encode_string(K), rate) || X || right_encode(L), L, "KMAC", S).
            const Bytes kmac_in =
                concat(concat(bytepad(encode_string(key), f.rate), in), right_encode(uint64_t(f.out_len) * 8));
            // The only step that checks the encoding helpers against an outside implementation.
            // The comparison after it trusts them, so a failure here makes that one meaningless
            // too.
            EXPECT_EQ(sponge_cshake(f.rate, kmac, custom, kmac_in, f.out_len),
                      openssl_kmac(f.kmac, key, custom, in, f.out_len));
            Bytes out(f.out_len);
            f.cshake(out.data(), out.size(), custom.data(), custom.size(), in.data(), in.size());
            EXPECT_EQ(out, sponge_cshake(f.rate, {}, custom, in, f.out_len));
        }
}

TEST(RyxKeccak, CshakeWithoutCustomisationIsShake)
{
    const Bytes in = pattern(137);
    Bytes a(200), b(200);
    // With name and customisation both empty, cSHAKE is defined as plain SHAKE, so neither the
    // encoded prefix nor the cSHAKE suffix may be used.
    ryx_cshake128(a.data(), a.size(), nullptr, 0, in.data(), in.size());
    ryx_shake128(b.data(), b.size(), in.data(), in.size());
    EXPECT_EQ(a, b);
    ryx_cshake256(a.data(), a.size(), nullptr, 0, in.data(), in.size());
    ryx_shake256(b.data(), b.size(), in.data(), in.size());
    EXPECT_EQ(a, b);
}

// The complemented-lane form runs where the ANDN form does not (armhf, older x86-64): both
// must give the same states, from zero (first lanes of the Keccak team's intermediate
// values) and along a chain of permutations.
TEST(RyxKeccak, PermutationFormsAgree)
{
    uint64_t a[25] = {}, b[25] = {};
    ryx_keccak_f1600(a);
    ryx_keccak_f1600_portable(b);
    // Only the first state is compared with the known values; the portable one is tied to it by
    // the full comparison in round 0.
    EXPECT_EQ(a[0], 0xF1258F7940E1DDE7ULL);
    EXPECT_EQ(a[1], 0x84D5CCF933C0478AULL);
    for (int round = 0; round < 8; round++) {
        SCOPED_TRACE(round);
        ASSERT_EQ(Bytes((uint8_t *)a, (uint8_t *)(a + 25)), Bytes((uint8_t *)b, (uint8_t *)(b + 25)));
        // Changes a different lane each round, by the same amount in both states, so that the next
        // permutation starts from an input outside the plain chain from zero.
        a[round] ^= 0x0123456789abcdefULL * (round + 1);
        b[round] ^= 0x0123456789abcdefULL * (round + 1);
        ryx_keccak_f1600(a);
        ryx_keccak_f1600_portable(b);
    }
}
