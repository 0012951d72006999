/* qTESLA key generation sampler and public-key arithmetic, written to give the same keys as
 * the published round-1 generator from the same randomness.
 *
 * The sampler draws each coefficient from a table of the binary Gaussian (a cumulative table
 * over 122- or 170-bit fixed point), a uniform part z below the scale Xi from a bit pool and a
 * Bernoulli trial with acceptance exp(-z (2k - z) / f) from three tables of doubles. */
#include "ryx_qtesla_keygen.h"

#include "ryx_keccak.h"
#include "ryx_sig_common.h"

#include <cstring>
#include <vector>

namespace ryx_qtesla_keygen {
namespace {

using ryx_sig::wipe;

// Draws the secret Gaussian polynomials and computes the public polynomial t = a s + e, with 2 a s
// for kind 4. sample_gauss_poly sets up one gauss_draw per polynomial, which expands seed and
// nonce into 64-bit words and uses them up in a fixed order; public_poly then transforms s,
// multiplies by each part of a, transforms back and adds e. Keys are meant to be reproducible from
// the same randomness, so the order in which words and bits are taken, the rounding of the doubles
// and the points where reductions happen are part of the result.
constexpr unsigned SEEDBYTES = 32;
/* A coefficient starts on a fresh buffer when fewer than this many words are left. */
constexpr size_t COEFF_WORDS = 46;

/* T_i[j] = 2^(-j * 32^i / Xi^2) rounded once to a double, for the four values of Xi
 * (27.9988, 9.9962, 12 and 10; the p sets share the last). */
const double s_ber[4][3][32] = {
    {/* Xi = 27.9988 (qTESLA-I) */
     {
      0x1.0000000000000p+0, 0x1.ff8c288c9837dp-1, 0x1.ff186b4ed3f0cp-1, 0x1.fea4c840c5172p-1,
      0x1.fe313f5c7eeeep-1, 0x1.fdbdd09c1612ep-1, 0x1.fd4a7bf9a0750p-1, 0x1.fcd7416f355dbp-1,
      0x1.fc6420f6ed6b8p-1, 0x1.fbf11a8ae2932p-1, 0x1.fb7e2e25301edp-1, 0x1.fb0b5bbff2ae4p-1,
      0x1.fa98a3554835fp-1, 0x1.fa2604df4fff7p-1, 0x1.f9b380582aa88p-1, 0x1.f94115b9fa234p-1,
      0x1.f8cec4fee1b56p-1, 0x1.f85c8e2105f87p-1, 0x1.f7ea711a8cd8fp-1, 0x1.f7786de59d969p-1,
      0x1.f706847c60c37p-1, 0x1.f694b4d900444p-1, 0x1.f622fef5a74f8p-1, 0x1.f5b162cc826d9p-1,
      0x1.f53fe057bf786p-1, 0x1.f4ce77918d9acp-1, 0x1.f45d28741d50ap-1, 0x1.f3ebf2f9a0664p-1,
      0x1.f37ad71c49f86p-1, 0x1.f309d4d64e739p-1, 0x1.f298ec21e3940p-1, 0x1.f2281cf940656p-1,
     },
     {
      0x1.0000000000000p+0, 0x1.f1b767569d426p-1, 0x1.e3d4d1519b13cp-1, 0x1.d6556567b12a3p-1,
      0x1.c9365f62a4bddp-1, 0x1.bc750ece216d0p-1, 0x1.b00ed66a9ec6bp-1, 0x1.a4012ba43590bp-1,
      0x1.9849960d48aadp-1, 0x1.8ce5aedce63cap-1, 0x1.81d32070c69bep-1, 0x1.770fa5d2cf17bp-1,
      0x1.6c990a41ff8f4p-1, 0x1.626d28beb26a9p-1, 0x1.5889eb9a173dep-1, 0x1.4eed4c08d105fp-1,
      0x1.459551b8a193bp-1, 0x1.3c8012690c5b8p-1, 0x1.33abb186db785p-1, 0x1.2b165fca724b3p-1,
      0x1.22be5ad8d9b25p-1, 0x1.1aa1ece772606p-1, 0x1.12bf6c623a6a9p-1, 0x1.0b153b9493a8ap-1,
      0x1.03a1c85479060p-1, 0x1.f8c7176022c80p-2, 0x1.eab2133b1e4eep-2, 0x1.dd01a15a980bcp-2,
      0x1.cfb2f37c22377p-2, 0x1.c2c34f66f78bfp-2, 0x1.b6300e5ce053bp-2, 0x1.a9f69c8f15801p-2,
     },
     {
      0x1.0000000000000p+0, 0x1.9e14789705438p-2, 0x1.4ee31bd5c2b68p-3, 0x1.0ed70740f0bd5p-4,
      0x1.b615661c28324p-6, 0x1.624cd194fd596p-7, 0x1.1e8a47ea2b185p-8, 0x1.cf7a8a142b272p-10,
      0x1.76d69d9921729p-11, 0x1.2f268619d71cdp-12, 0x1.ea588aad28b63p-14, 0x1.8c913314d156ep-15,
      0x1.40b94360d4f49p-16, 0x1.0362a041f3b43p-17, 0x1.a38e3d0e6ce53p-19, 0x1.5350c9be23b02p-20,
      0x1.126be433a561ep-21, 0x1.bbe06cbdcfbd7p-23, 0x1.66fc373d41211p-24, 0x1.22544b11b013bp-25,
      0x1.d59b88bf41025p-27, 0x1.7bcb8a40f5490p-28, 0x1.3328c431a7b5ap-29, 0x1.f0d47d27f06c9p-31,
      0x1.91cfae8488130p-32, 0x1.44f6fedd2cfd3p-33, 0x1.06d0b64489efcp-34, 0x1.a91a8addf45f7p-36,
      0x1.57cd757281837p-37, 0x1.160ce0f7bd5a2p-38, 0x1.c1bf0fcc4856fp-40, 0x1.6bbb792a3ca5dp-41,
     },
    },
    {/* Xi = 9.9962 (qTESLA-III-size) */
     {
      0x1.0000000000000p+0, 0x1.fc75eef798c87p-1, 0x1.f8f2215d79df3p-1, 0x1.f5748c1c1bc6fp-1,
      0x1.f1fd243194794p-1, 0x1.ee8bdeaf74b0ep-1, 0x1.eb20b0baa5704p-1, 0x1.e7bb8f8b45c62p-1,
      0x1.e45c706c88ce2p-1, 0x1.e10348bc93ed9p-1, 0x1.ddb00dec5d4c0p-1, 0x1.da62b57f8a879p-1,
      0x1.d71b350c4fa39p-1, 0x1.d3d9823b4e31cp-1, 0x1.d09d92c774b66p-1, 0x1.cd675c7dde44dp-1,
      0x1.ca36d53db2568p-1, 0x1.c70bf2f804da4p-1, 0x1.c3e6abafb67c6p-1, 0x1.c0c6f57955268p-1,
      0x1.bdacc67afcb7bp-1, 0x1.ba9814ec37f3bp-1, 0x1.b788d715e1a8ep-1, 0x1.b47f0352060d4p-1,
      0x1.b17a900bc4515p-1, 0x1.ae7b73bf30692p-1, 0x1.ab81a4f9350a4p-1, 0x1.a88d1a5775df9p-1,
      0x1.a59dca8831f13p-1, 0x1.a2b3ac4a26412p-1, 0x1.9fceb66c709bbp-1, 0x1.9ceedfce729bcp-1,
     },
     {
      0x1.0000000000000p+0, 0x1.9a141f5fb4e23p-1, 0x1.48723b09bd189p-1, 0x1.071061dd6a9c6p-1,
      0x1.a564ea4196d8fp-2, 0x1.51825f5a0da3bp-2, 0x1.0e52aa2152244p-2, 0x1.b105a40fba709p-3,
      0x1.5ad28921c9dfap-3, 0x1.15c83949fddf4p-3, 0x1.bcf8817012e2dp-4, 0x1.64647ca006a6ap-4,
      0x1.1d72798fb7ad5p-4, 0x1.c93fc69d3f4a2p-5, 0x1.6e3a0a8e83393p-5, 0x1.2552df298170bp-5,
      0x1.d5ddc7d49a94fp-6, 0x1.78551079d056dp-6, 0x1.2d6ae893afd3cp-6, 0x1.e2d4e9c754f2ap-7,
      0x1.82b7791be60ccp-7, 0x1.35bc1ed877cebp-7, 0x1.f027a20eac301p-8, 0x1.8d633cb93968dp-8,
      0x1.3e4815da7cb0ap-8, 0x1.fdd877a3590e2p-9, 0x1.985a618063b9cp-9, 0x1.47106ca16cd03p-9,
      0x1.05f501ac241d3p-9, 0x1.a39efbec6d80cp-10, 0x1.5016cda8bb6c4p-10, 0x1.0d2f782c5b186p-10,
     },
     {
      0x1.0000000000000p+0, 0x1.af332f29cfba6p-11, 0x1.6b26b1854e676p-21, 0x1.31d7603e1b82ap-31,
      0x1.019360a49d830p-41, 0x1.b1da9f8586556p-52, 0x1.6d62e886ca0e2p-62, 0x1.33b949c00b868p-72,
      0x1.03293ce2a5c9dp-82, 0x1.b4863e779c593p-93, 0x1.6fa2a52ae19e5p-103, 0x1.359e2a9a808a0p-113,
      0x1.04c198a39b49cp-123, 0x1.b7361296fca6fp-134, 0x1.71e5ecfe48745p-144, 0x1.37860779f9901p-154,
      0x1.065c77d72a8a8p-164, 0x1.b9ea2284f4302p-175, 0x1.742cc5967082ep-185, 0x1.3970e51252eb1p-195,
      0x1.07f9de7333dcfp-205, 0x1.bca274ed42535p-216, 0x1.76773491981aep-226, 0x1.3b5ec81ed1d7ep-236,
      0x1.0999d073d520ap-246, 0x1.bf5f10862951cp-257, 0x1.78c53f96d7c86p-267, 0x1.3d4fb562302a8p-277,
      0x1.0b3c51db73996p-287, 0x1.c21ffc107edffp-298, 0x1.7b16ec5630453p-308, 0x1.3f43b1a6a80dap-318,
     },
    },
    {/* Xi = 12 (qTESLA-III-speed) */
     {
      0x1.0000000000000p+0, 0x1.fd8a991b011acp-1, 0x1.fb1837ef67896p-1, 0x1.f8a8d8c60f8b0p-1,
      0x1.f63c77ec669b3p-1, 0x1.f3d311b465d4bp-1, 0x1.f16ca2748c5b4p-1, 0x1.ef092687d9cbap-1,
      0x1.eca89a4dc8b32p-1, 0x1.ea4afa2a490dap-1, 0x1.e7f04285baca4p-1, 0x1.e5986fcce8576p-1,
      0x1.e3437e7101344p-1, 0x1.e0f16ae7948a9p-1, 0x1.dea231aa8bcdbp-1, 0x1.dc55cf3825611p-1,
      0x1.da0c4012ef44dp-1, 0x1.d7c580c1c1c93p-1, 0x1.d5818dcfba487p-1, 0x1.d34063cc35e71p-1,
      0x1.d101ff4acc5a8p-1, 0x1.cec65ce34ab6bp-1, 0x1.cc8d7931ae412p-1, 0x1.ca5750d61f4b4p-1,
      0x1.c823e074ec129p-1, 0x1.c5f324b683a74p-1, 0x1.c3c51a4770d8fp-1, 0x1.c199bdd85529cp-1,
      0x1.bf710c1de3c7ep-1, 0x1.bd4b01d0dc8ccp-1, 0x1.bb279bae0702dp-1, 0x1.b906d6762d711p-1,
     },
     {
      0x1.0000000000000p+0, 0x1.b6e8aeee17ed5p-1, 0x1.7840850a207a0p-1, 0x1.428a2f98d728bp-1,
      0x1.147ecb8844cd1p-1, 0x1.da0c4012ef44dp-2, 0x1.965fea53d6e3dp-2, 0x1.5c5cbbc379085p-2,
      0x1.2aa1a5aad04f5p-2, 0x1.0000000000000p-2, 0x1.b6e8aeee17ed5p-3, 0x1.7840850a207a0p-3,
      0x1.428a2f98d728bp-3, 0x1.147ecb8844cd1p-3, 0x1.da0c4012ef44dp-4, 0x1.965fea53d6e3dp-4,
      0x1.5c5cbbc379085p-4, 0x1.2aa1a5aad04f5p-4, 0x1.0000000000000p-4, 0x1.b6e8aeee17ed5p-5,
      0x1.7840850a207a0p-5, 0x1.428a2f98d728bp-5, 0x1.147ecb8844cd1p-5, 0x1.da0c4012ef44dp-6,
      0x1.965fea53d6e3dp-6, 0x1.5c5cbbc379085p-6, 0x1.2aa1a5aad04f5p-6, 0x1.0000000000000p-6,
      0x1.b6e8aeee17ed5p-7, 0x1.7840850a207a0p-7, 0x1.428a2f98d728bp-7, 0x1.147ecb8844cd1p-7,
     },
     {
      0x1.0000000000000p+0, 0x1.da0c4012ef44dp-8, 0x1.b6e8aeee17ed5p-15, 0x1.965fea53d6e3dp-22,
      0x1.7840850a207a0p-29, 0x1.5c5cbbc379085p-36, 0x1.428a2f98d728bp-43, 0x1.2aa1a5aad04f5p-50,
      0x1.147ecb8844cd1p-57, 0x1.0000000000000p-64, 0x1.da0c4012ef44dp-72, 0x1.b6e8aeee17ed5p-79,
      0x1.965fea53d6e3dp-86, 0x1.7840850a207a0p-93, 0x1.5c5cbbc379085p-100, 0x1.428a2f98d728bp-107,
      0x1.2aa1a5aad04f5p-114, 0x1.147ecb8844cd1p-121, 0x1.0000000000000p-128, 0x1.da0c4012ef44dp-136,
      0x1.b6e8aeee17ed5p-143, 0x1.965fea53d6e3dp-150, 0x1.7840850a207a0p-157, 0x1.5c5cbbc379085p-164,
      0x1.428a2f98d728bp-171, 0x1.2aa1a5aad04f5p-178, 0x1.147ecb8844cd1p-185, 0x1.0000000000000p-192,
      0x1.da0c4012ef44dp-200, 0x1.b6e8aeee17ed5p-207, 0x1.965fea53d6e3dp-214, 0x1.7840850a207a0p-221,
     },
    },
    {/* Xi = 10 (qTESLA-p-I and qTESLA-p-III) */
     {
      0x1.0000000000000p+0, 0x1.fc769e9b9c35ep-1, 0x1.f8f37e3816d72p-1, 0x1.f57693c659500p-1,
      0x1.f1ffd44adb52dp-1, 0x1.ee8f34dd8042fp-1, 0x1.eb24aaa974dd7p-1, 0x1.e7c02aed0d1e7p-1,
      0x1.e461aaf9a2624p-1, 0x1.e109203371c2fp-1, 0x1.ddb680117ab12p-1, 0x1.da69c01d5dc81p-1,
      0x1.d722d5f33bdbfp-1, 0x1.d3e1b74195430p-1, 0x1.d0a659c929582p-1, 0x1.cd70b35cd636cp-1,
      0x1.ca40b9e178b09p-1, 0x1.c716634dcc7acp-1, 0x1.c3f1a5aa4c94bp-1, 0x1.c0d2771113e59p-1,
      0x1.bdb8cdadbe120p-1, 0x1.baa49fbd4888cp-1, 0x1.b795e38df3c5ep-1, 0x1.b48c8f7f24ccap-1,
      0x1.b1889a0146d6fp-1, 0x1.ae89f995ad3adp-1, 0x1.ab90a4ce7584ep-1, 0x1.a89c924e69c79p-1,
      0x1.a5adb8c8e31f4p-1, 0x1.a2c40f01ac6a1p-1, 0x1.9fdf8bcce533dp-1, 0x1.9d00260ee4d53p-1,
     },
     {
      0x1.0000000000000p+0, 0x1.9a25d4bc1dc5ep-1, 0x1.488e9980df434p-1, 0x1.073277be0d9fcp-1,
      0x1.a5adb8c8e31f4p-2, 0x1.51cb453b9536cp-2, 0x1.0e98bbfb7e3dcp-2, 0x1.b1889a0146d6fp-3,
      0x1.5b4a6bd3fff49p-3, 0x1.16344185f8f42p-3, 0x1.bdb8cdadbe120p-4, 0x1.650debc147335p-4,
      0x1.1e0687a642f9ap-4, 0x1.ca40b9e178b09p-5, 0x1.6f17b0ee27d1fp-5, 0x1.2611186bae675p-5,
      0x1.d722d5f33bdbfp-6, 0x1.7969b519c3c9cp-6, 0x1.2e5588f9a7e4bp-6, 0x1.e461aaf9a2624p-7,
      0x1.8406003b2ae5cp-7, 0x1.36d579d7727d8p-7, 0x1.f1ffd44adb52dp-8, 0x1.8eeea8e7afd69p-8,
      0x1.3f9297422151ap-8, 0x1.0000000000000p-8, 0x1.9a25d4bc1dc5ep-9, 0x1.488e9980df434p-9,
      0x1.073277be0d9fcp-9, 0x1.a5adb8c8e31f4p-10, 0x1.51cb453b9536cp-10, 0x1.0e98bbfb7e3dcp-10,
     },
     {
      0x1.0000000000000p+0, 0x1.b1889a0146d6fp-11, 0x1.6f17b0ee27d1fp-21, 0x1.36d579d7727d8p-31,
      0x1.073277be0d9fcp-41, 0x1.bdb8cdadbe120p-52, 0x1.7969b519c3c9cp-62, 0x1.3f9297422151ap-72,
      0x1.0e98bbfb7e3dcp-82, 0x1.ca40b9e178b09p-93, 0x1.8406003b2ae5cp-103, 0x1.488e9980df434p-113,
      0x1.16344185f8f42p-123, 0x1.d722d5f33bdbfp-134, 0x1.8eeea8e7afd69p-144, 0x1.51cb453b9536cp-154,
      0x1.1e0687a642f9ap-164, 0x1.e461aaf9a2624p-175, 0x1.9a25d4bc1dc5ep-185, 0x1.5b4a6bd3fff49p-195,
      0x1.2611186bae675p-205, 0x1.f1ffd44adb52dp-216, 0x1.a5adb8c8e31f4p-226, 0x1.650debc147335p-236,
      0x1.2e5588f9a7e4bp-246, 0x1.0000000000000p-256, 0x1.b1889a0146d6fp-267, 0x1.6f17b0ee27d1fp-277,
      0x1.36d579d7727d8p-287, 0x1.073277be0d9fcp-297, 0x1.bdb8cdadbe120p-308, 0x1.7969b519c3c9cp-318,
     },
    },
};

/* Per set: which Bernoulli table, the integer part of the scale, 1 when Xi is just below it
 * (trunc(Xi * y + z) is then xi * y + z - 1 for y >= 1), and 3 table words instead of 2. */
struct set_row {
    // An example of below: with Xi = 27.9988, y = 1 and z = 0, trunc(27.9988) is 27 = 28 + 0 - 1.
    // The shortfall of 0.0012 per step of y stays far below 1 for the few values y can take, so
    // subtracting 1 once is enough.
    unsigned ber, xi, below, wide_cdt;
};
// Indexed by kind. Kinds 3 and 4 share a Bernoulli table and the scale 10 but differ in the width
// of the cumulative table.
const set_row s_rows[TESLA_KIND_COUNT] = {{0, 28, 1, 0}, {1, 10, 1, 1}, {2, 12, 0, 1}, {3, 10, 0, 0}, {3, 10, 0, 1}};

/* The cumulative table sum over i <= x of 2^(F - i^2), F = 121 (2 words, 12 entries) or 169
 * (3 words, 14 entries), most significant word first. */
struct cdt_table {
    // The narrow table uses the first 12 rows and 2 words of each row; the rest stays zero and
    // must not be compared.
    unsigned words, count;
    uint64_t t[14][3];
};

cdt_table make_cdt(bool wide)
{
    cdt_table c{};
    c.words = wide ? 3 : 2;
    c.count = wide ? 14 : 12;
    const unsigned f = wide ? 169 : 121;
    uint64_t acc[3] = {0, 0, 0};
    for (unsigned x = 0; x < c.count; ++x) {
        // Every x sets a different bit, so the OR works as an addition. For the narrow table x = 0
        // sets bit 121, which is bit 57 of the top word, x = 1 sets bit 120 and x = 11 sets bit
        // 121 - 121 = 0. That is why the tables end at 12 and 14 entries: the next square would
        // exceed f.
        const unsigned bit = f - x * x;
        acc[c.words - 1 - bit / 64] |= 1ull << (bit % 64);
        memcpy(c.t[x], acc, sizeof acc);
    }
    return c;
}

const cdt_table s_cdt[2] = {make_cdt(false), make_cdt(true)};

class gauss_draw
{
public:
    // Members are initialised in the order of their declaration, and m_cdt reads m_row, so m_row
    // has to stay ahead of it. The seed is kept as a pointer and must outlive the object. The low
    // 8 bits of the nonce form the high byte of the customisation, leaving the low byte to count
    // refills.
    gauss_draw(const tesla_param_record &p, const uint8_t *seed, unsigned nonce)
        : m_n(p.PARAM_N), m_row(s_rows[p.kind]), m_cdt(s_cdt[m_row.wide_cdt]), m_seed(seed),
          m_wide(wide_hash(p.kind)), m_custom((uint16_t)((nonce & 0xffu) << 8)),
          m_buf(p.PARAM_N + GAUSS_PAD_WORDS, 0), m_bytes(8 * (size_t)p.PARAM_N)
    {
        refill();
    }
    ~gauss_draw()
    {
        // The buffers and the pool determine the secret coefficients, so none of them may outlive
        // the draw.
        wipe(m_buf.data(), m_buf.size() * sizeof(uint64_t));
        wipe(m_bytes.data(), m_bytes.size());
        wipe(&m_pool, sizeof m_pool);
    }

    // Returns false when the words ran out; *out may have been written by then and must not be
    // used. The caller has to start the whole polynomial again with another nonce.
    bool coefficient(int64_t *out)
    {
        // A refill happens between coefficients, never inside one, and drops the words still
        // unread. For n = 512 it comes once m_j passes 466. A coefficient with many rejections may
        // run beyond its 46 words into the zero padding.
        if (m_j + COEFF_WORDS > m_n)
            refill();
        for (;;) {
            // Every attempt opens with a fresh pool word, so leftover bits are not carried from
            // one coefficient to the next.
            reload();
            const int64_t k = accepted_k();
            if (m_past)
                return false;
            // Moves the unread bits to the top, where sign_bit takes them, and pushes out whatever
            // lies above them. With m_have = 0 the shift would be by 64, which is undefined, hence
            // the reload.
            if (m_have > 0)
                m_pool <<= 64 - m_have;
            else
                reload();
            const unsigned sign1 = sign_bit();
            // Zero would otherwise be counted twice, as +0 and -0. It is kept for one of the two
            // values of the first sign bit and drawn again for the other, which halves its weight.
            // That bit is used up for a non-zero k too.
            if (k == 0 && sign1 == 0)
                continue;
            if (m_have == 0)
                reload();
            const unsigned sign2 = sign_bit();
            *out = sign2 ? k : -k;
            // Fetching the sign bits may itself have run past the end, so the flag is checked once
            // more.
            return !m_past;
        }
    }

private:
    void refill()
    {
        const uint8_t custom[2] = {(uint8_t)m_custom, (uint8_t)(m_custom >> 8)};
        // Moves on to the next customisation value, so a second refill yields new words and not
        // the first ones again.
        ++m_custom;
        if (m_wide)
            ryx_cshake256(m_bytes.data(), m_bytes.size(), custom, 2, m_seed, SEEDBYTES);
        else
            ryx_cshake128(m_bytes.data(), m_bytes.size(), custom, 2, m_seed, SEEDBYTES);
        // Writes the first m_n words, low byte first whatever the machine's byte order. The
        // padding behind them is not touched and stays zero from construction.
        for (size_t i = 0; i < m_n; ++i) {
            uint64_t w = 0;
            for (unsigned b = 0; b < 8; ++b)
                w |= (uint64_t)m_bytes[8 * i + b] << 8 * b;
            m_buf[i] = w;
        }
        m_j = 0;
    }
    /* The zero padding ends the draw once it is used up. */
    uint64_t word()
    {
        // m_past is not reset during the object's life. Each redraw loop tests it, since an
        // endless supply of zeros could otherwise keep a loop from ending.
        if (m_j >= m_buf.size()) {
            m_past = true;
            return 0;
        }
        return m_buf[m_j++];
    }
    void reload()
    {
        // Replaces the pool outright, and any bits still unread are lost. Callers reload when too
        // few bits are left instead of joining the remainder to the new word.
        m_pool = word();
        m_have = 64;
    }
    /* The unread pool bits are the low m_have bits; the pool shifts arithmetically. */
    unsigned take(unsigned bits)
    {
        // Takes from the low end. The shift leaves copies of the top bit above the unread ones;
        // they do no harm, as this mask and the later left-alignment remove them.
        const unsigned u = (unsigned)(m_pool & ((1u << bits) - 1));
        m_pool = (uint64_t)((int64_t)m_pool >> bits);
        m_have -= bits;
        return u;
    }
    /* Once left-aligned, bits are taken from the top. */
    unsigned sign_bit()
    {
        const unsigned b = (unsigned)(m_pool >> 63);
        m_pool <<= 1;
        m_have -= 1;
        return b;
    }

    /* y: how many table entries the fixed-point draw reaches. The top word's upper bits feed
     * the pool; draws above the table's last entry are drawn again. */
    unsigned table_draw()
    {
        const unsigned words = m_cdt.words;
        // The draw has 58 + 64 = 122 or 42 + 64 + 64 = 170 bits, one more than the exponent of the
        // table's first entry, because the table's total is about 1.56 times that entry.
        const uint64_t mask_hi = words == 3 ? (1ull << 42) - 1 : (1ull << 58) - 1;
        const uint64_t max_hi = m_cdt.t[m_cdt.count - 1][0];
        uint64_t r[3];
        for (;;) {
            for (unsigned i = 0; i < words; ++i)
                r[i] = word();
            // Adds six bits at the low end of the pool when there is room, so m_have never goes
            // above 64. This must happen before the range test below, so that a rejected draw
            // feeds the pool as well.
            if (m_have <= 58) {
                m_pool = (m_pool << 6) ^ (r[0] >> 58);
                m_have += 6;
            }
            r[0] &= mask_hi;
            // Compares just the top words. A draw with the same top word as the last entry is
            // accepted even if its lower words are larger.
            if (r[0] <= max_hi || m_past)
                break;
        }
        unsigned y = 0;
        for (unsigned x = 0; x < m_cdt.count; ++x) {
            /* borrow of r - T[x], lowest word first, without branches */
            unsigned borrow = 0;
            for (unsigned i = words; i-- > 0;) {
                const uint64_t a = r[i], b = m_cdt.t[x][i];
                // A lower borrow matters only when the words are equal. The final borrow is 0 when
                // r >= T[x], so y counts the entries not above r: r = 2^121 in the narrow table
                // equals T[0] and gives y = 1. A value y thus comes up with weight 2^(-y^2), and
                // the scan runs through the whole table whatever r is.
                borrow = (unsigned)(a < b) | ((unsigned)(a == b) & borrow);
            }
            y += 1 - borrow;
        }
        return y;
    }

    /* z uniform below Xi: 6 bits other than 63 reduced mod 7, times 4, plus 2 bits. */
    unsigned uniform_z()
    {
        for (;;) {
            unsigned u;
            // Leaving out 63 gives 63 = 9 * 7 equally likely values, so the remainder mod 7 is
            // uniform.
            do {
                if (m_have < 6)
                    reload();
                u = take(6);
            } while (u == 63 && !m_past);
            if (m_have < 2)
                reload();
            // For example u = 45 and low bits 2 give 4 * 3 + 2 = 14, which is kept for the scale
            // 28 and drawn again for 10 or 12. The result is at most 27, so the scale 28 never
            // rejects.
            const unsigned z = 4 * (u % 7) + take(2);
            if (z < m_row.xi || m_past)
                return z;
        }
    }

    bool Bernoulli(uint64_t b, uint32_t e) const
    {
        // Splits e into three 5-bit digits and multiplies their table entries, giving 2^(-e /
        // Xi^2). With Xi = 12 and e = 144 the digits are 16, 4 and 0, and 2^(-16/144) *
        // 2^(-128/144) = 1/2. Each product is rounded, so another order of multiplication could
        // shift the threshold and change keys. Fifteen bits are enough: the largest e, for the
        // scale 28, is 27 * (2 * 362 - 27) = 18819.
        const double(*t)[32] = s_ber[m_row.ber];
        double c = 4611686018427387904.0; /* 2^62 */
        c *= t[0][e & 31];
        c *= t[1][(e >> 5) & 31];
        c *= t[2][(e >> 10) & 31];
        // For e = 0 the threshold is 2^62, above any 62-bit value, so the trial always succeeds.
        const uint64_t thr = (uint64_t)(c + 0.5);
        return (b & ((1ull << 62) - 1)) < thr;
    }

    /* k = trunc(Xi y + z), kept with probability exp(-z (2k - z) / f). */
    int64_t accepted_k()
    {
        for (;;) {
            // Because k^2 = (k - z)^2 + z (2k - z), the weight 2^(-y^2) from the table and the
            // trial on z (2k - z) combine to a weight close to 2^(-k^2 / Xi^2), a Gaussian in k.
            const unsigned y = table_draw();
            const unsigned z = uniform_z();
            // For kind 0, y = 1 and z = 5 give k = 28 + 5 - 1 = 32 and then e = 5 * (64 - 5) =
            // 295, whose digits are 7 and 9.
            const int64_t k = (int64_t)(m_row.xi * y + z) - (int64_t)(m_row.below & (unsigned)(y >= 1));
            const uint32_t e = (uint32_t)(z * (2 * k - z));
            // The word is taken even when e is 0 and the outcome is certain, as leaving it out
            // would shift every later draw.
            const uint64_t b = word();
            if (m_past || Bernoulli(b, e))
                return k;
        }
    }

    const size_t m_n;
    const set_row &m_row;
    const cdt_table &m_cdt;
    const uint8_t *m_seed;
    const bool m_wide;
    uint16_t m_custom;
    std::vector<uint64_t> m_buf;
    std::vector<uint8_t> m_bytes;
    // Index of the next unread word in m_buf, which may run on into the padding.
    size_t m_j = 0;
    uint64_t m_pool = 0;
    // Number of unread bits in m_pool: at its low end until coefficient aligns them, at its high
    // end while signs are taken.
    unsigned m_have = 0;
    bool m_past = false;
};

/* The generator's reductions: Montgomery by 2^32 (qinv = -q^-1 mod 2^32, arithmetic shift)
 * and its Barrett step. */
struct mont_arith {
    int64_t q;
    uint32_t qinv;
    // Barrett multiplier and shift: bm is 2^bs / q rounded down, as in 2^32 / 4205569 = 1021 for
    // kind 0.
    int64_t bm;
    unsigned bs;

    int64_t reduce(int64_t x) const
    {
        // u is chosen so that x + u q is a multiple of 2^32, which makes the shift exact. The
        // result is congruent to x 2^-32 and lies between x / 2^32 and x / 2^32 + q, so it is not
        // yet in 0 ... q - 1.
        const uint32_t u = (uint32_t)((uint64_t)x * qinv);
        return (x + (int64_t)u * q) >> 32;
    }
    // The quotient is an estimate that can fall one short, so the result may still be q or more.
    // For kind 0, x = 2q = 8411138 gives the quotient 1 and comes back as q, not 0.
    int64_t barr_reduce(int64_t x) const { return x - ((x * bm) >> bs) * q; }
    /* x in 0 ... 2q - 1 into 0 ... q - 1 */
    int64_t fold(int64_t x) const { return x - (q & -(int64_t)(x >= q)); }
};

unsigned bit_reverse(unsigned v, unsigned bits)
{
    // For bits = 9, v = 1 becomes 256 and v = 3 becomes 384. Bits of v above the given width are
    // dropped.
    unsigned r = 0;
    for (unsigned b = 0; b < bits; ++b)
        r |= ((v >> b) & 1u) << (bits - 1 - b);
    return r;
}

/* 2^32 x mod q for x in 0 ... q - 1, by doubling (no division). */
int64_t to_mont_form(int64_t x, const mont_arith &m)
{
    // x must start below q, so that each doubled value lies in the range fold accepts.
    for (unsigned i = 0; i < 32; ++i)
        x = m.fold(x + x);
    return x;
}

} // namespace

bool sample_gauss_poly(int64_t *x, const uint8_t *seed, unsigned nonce, const tesla_param_record &p)
{
    // The result depends on seed, nonce and parameter set alone, so trying again with the same
    // nonce would fail in the same way. After false, x is filled in part.
    gauss_draw g(p, seed, nonce);
    for (unsigned i = 0; i < p.PARAM_N; ++i)
        if (!g.coefficient(&x[i]))
            return false;
    return true;
}

void public_poly(int64_t *t, const int64_t *a, const int64_t *s, const int64_t *e, const tesla_param_record &p,
                 uint32_t omega)
{
    // a is expected in the transform domain, while s and e are ordinary signed coefficients. omega
    // must be below q for to_mont_form.
    const unsigned n = p.PARAM_N, bits = p.PARAM_N_LOG, k = p.PARAM_K;
    const bool p3 = p.kind == 4;
    const mont_arith m{p.PARAM_Q, p.PARAM_QINV, p.PARAM_BARR_MULT, p.PARAM_BARR_DIV};
    const int64_t q = m.q;

    /* pw[i] = 2^32 omega^i mod q for i < 2n */
    std::vector<int64_t> pw(2 * n);
    pw[0] = to_mont_form(1, m);
    const int64_t omega_r = to_mont_form(omega, m);
    // Both factors carry 2^32 and reduce takes one out, so each power keeps exactly one and a
    // later reduce with it acts as a plain product.
    for (unsigned i = 1; i < 2 * n; ++i)
        pw[i] = m.fold(m.reduce(pw[i - 1] * omega_r));

    std::vector<int64_t> x(s, s + n);
    unsigned zi = 0;
    for (unsigned len = n / 2; len > 0; len >>= 1)
        for (unsigned st = 0; st < n; st += 2 * len) {
            // zi is raised before use, so the factors start at index 1, in the bit-reversed order
            // that ntt also follows. The two transforms must agree, or keys would not fit the
            // signing code.
            const int64_t w = pw[bit_reverse(++zi, bits)];
            for (unsigned j = st; j < st + len; ++j) {
                // Kind 4 has a 31-bit q and reduces in every butterfly. The other kinds let values
                // grow by about q per layer, which their smaller moduli allow; for kind 4 ten such
                // layers could lead to products near 10 q^2, about 1.3e19, beyond the 9.2e18 an
                // int64_t holds.
                if (p3) {
                    const int64_t tau = m.barr_reduce(m.reduce(w * x[j + len]));
                    x[j + len] = m.barr_reduce(x[j] + 2 * q - tau);
                    x[j] = m.barr_reduce(x[j] + tau);
                } else {
                    const int64_t tau = m.reduce(w * x[j + len]);
                    x[j + len] = x[j] + q - tau;
                    x[j] = x[j] + tau;
                }
            }
        }

    std::vector<int64_t> y(n);
    for (unsigned i = 0; i < k; ++i) {
        // The factor PARAM_R2_INVN is applied here, ahead of the inverse transform, where poly_mul
        // applies it at the end. The two reductions remove its 2^64 and leave 1/n, or 2/n for kind
        // 4, so no scaling step follows the loops.
        for (unsigned j = 0; j < n; ++j)
            y[j] = m.reduce(m.reduce(a[i * n + j] * p.PARAM_R2_INVN) * x[j]);
        for (unsigned stage = 0, len = 1; len < n; ++stage, len <<= 1) {
            // Kinds 1, 2 and 3 reduce the sums in every second stage only. For the sets with k = 1
            // the final value is not folded, so a different schedule could give a t that differs
            // by q and thus another packed key.
            const bool reduce_sum = p.kind == 0 || p3 || (stage & 1);
            unsigned kk = n >> (stage + 1);
            for (unsigned st = 0; st < n; st += 2 * len) {
                // omega^(2n) = 1, so index 2n - r holds the inverse of omega^r. For n = 512 and kk
                // = 1 the reversed index is 256 and pw[768] is omega^-256.
                const int64_t w = pw[2 * n - bit_reverse(kk++, bits)]; /* kk >= 1: index below 2n */
                for (unsigned j = st; j < st + len; ++j) {
                    const int64_t u = y[j], v = y[j + len];
                    y[j] = reduce_sum ? m.barr_reduce(u + v) : u + v;
                    // The added 2q offsets the subtraction of v without changing the value mod q.
                    const int64_t d = m.reduce(w * (u + 2 * q - v));
                    y[j + len] = p3 ? m.barr_reduce(d) : d;
                }
            }
        }
        /* The p sets (k > 1) reduce t into 0 ... q - 1, where the published code leaves t = q
         * (in none of its KAT keys); the others keep its lazy values. */
        for (unsigned j = 0; j < n; ++j) {
            int64_t v = y[j] + e[i * n + j];
            // A negative coefficient of e can pull a small sum below zero: 0 + (-5) becomes q - 5.
            v += q & -(int64_t)(v < 0);
            if (k > 1)
                v = m.fold(v);
            t[i * n + j] = v;
        }
    }
    // x holds the transform of s, and y holds a s, from which e = t - y could be read off. Both
    // are plain vectors that do not wipe themselves.
    wipe(x.data(), n * sizeof(int64_t));
    wipe(y.data(), n * sizeof(int64_t));
}

} // namespace ryx_qtesla_keygen
