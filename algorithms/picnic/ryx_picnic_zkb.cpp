/* ZKB++ proofs of knowledge of a LowMC key (three players, T parallel rounds) made
 * non-interactive with the Fiat-Shamir or the Unruh transform, and their serialisation. */
#include "ryx_picnic_zkb.h"

#include "ryx_keccak.h"
#include "ryx_sig_common.h"

#include <cstring>
#include <new>
#include <vector>

namespace ryx_picnic {

using ryx_lowmc::block;
using ryx_lowmc::get_bit;
using ryx_lowmc::set_bit;

namespace {

// Prefix bytes that keep the hash uses apart, so the same input in two roles gives unrelated
// digests. Signer and verifier share them; changing a value invalidates existing signatures.
enum : uint8_t { HASH_COMMIT = 0, HASH_CHALLENGE = 1, HASH_TAPE = 2, HASH_SEED_COMMIT = 4, HASH_UNRUH = 5 };

/* SHAKE128 for the 128-bit sets, SHAKE256 above. */
struct xof {
    ryx_keccak_sponge s;
    explicit xof(const zkb_params &p)
    {
        if (p.n_bytes == 16)
            ryx_shake128_init(&s);
        else
            ryx_shake256_init(&s);
    }
    // The prefix has to be absorbed before the data. The form without one serves tape expansion,
    // the Unruh G output and the signer's seed derivation.
    xof(const zkb_params &p, uint8_t prefix) : xof(p) { add(&prefix, 1); }
    void add(const uint8_t *d, size_t n) { ryx_keccak_sponge_absorb(&s, d, n); }
    // Low byte first: 256 is absorbed as 0x00, 0x01.
    void add_u16(size_t v)
    {
        const uint8_t b[2] = {(uint8_t)v, (uint8_t)(v >> 8)};
        add(b, 2);
    }
    void out(uint8_t *o, size_t n) { ryx_keccak_sponge_squeeze(&s, o, n); }
};

// The output buffer must hold digest_bytes, which is 64 at the largest set; hence the 64-byte
// buffers in the callers.
void hash_prefixed(uint8_t *out, const zkb_params &p, uint8_t prefix, const uint8_t *d, size_t n)
{
    xof h(p, prefix);
    h.add(d, n);
    h.out(out, p.digest_bytes);
}

/* Random tape of `len` bytes from a seed. */
void tape(uint8_t *out, size_t len, const uint8_t *seed, const zkb_params &p)
{
    // The seed is hashed under its prefix, then the digest is expanded. The length is absorbed
    // too, so a shorter tape is not simply the start of a longer one.
    uint8_t h[64];
    hash_prefixed(h, p, HASH_TAPE, seed, p.seed_bytes);
    xof x(p);
    x.add(h, p.digest_bytes);
    x.add_u16(len);
    x.out(out, len);
}

/* One player's view and what is derived from it. */
struct view {
    // The members start at zero because set_bit changes single bits and xor_block works on the
    // full 32 bytes. With 900 gates in 113 transcript bytes, the last 4 bits stay 0 when signing.
    block x{};
    uint8_t tape[ZKB_MAX_AND_BYTES] = {};
    uint8_t transcript[ZKB_MAX_AND_BYTES] = {};
    block y{};
};

/* Player j's view from its seed: players 0 and 1 draw their input share with their tape. */
void seed_view(view *v, unsigned player, const uint8_t *seed, const zkb_params &p)
{
    if (player < 2) {
        uint8_t buf[PICNIC_ZKB_MAX_N + ZKB_MAX_AND_BYTES];
        // One expansion is split in two: for 16-byte blocks 91 bytes are drawn, 16 for the input
        // share and 75 for the tape.
        tape(buf, p.n_bytes + p.and_bytes, seed, p);
        memcpy(v->x.b, buf, p.n_bytes);
        memcpy(v->tape, buf + p.n_bytes, p.and_bytes);
    } else {
        // Player 2's input share is not set here: the signer computes it from the secret and the
        // verifier reads it from the signature.
        tape(v->tape, p.and_bytes, seed, p);
    }
}

// Binds the seed digest, input share, transcript and output share of one player. It must run after
// simulate, which fills in the transcript and y.
void commit(uint8_t *out, const view &v, const uint8_t *seed, const zkb_params &p)
{
    uint8_t h[64];
    hash_prefixed(h, p, HASH_SEED_COMMIT, seed, p.seed_bytes);
    xof x(p, HASH_COMMIT);
    x.add(h, p.digest_bytes);
    x.add(v.x.b, p.n_bytes);
    x.add(v.transcript, p.and_bytes);
    x.add(v.y.b, p.n_bytes);
    x.out(out, p.digest_bytes);
}

// Player 2 needs n_bytes more because its input share cannot be derived from its seed. With
// 16-byte blocks this gives 91 bytes for players 0 and 1, and 107 for player 2.
size_t unruh_len(unsigned player, const zkb_params &p)
{
    return p.seed_bytes + p.and_bytes + (player == 2 ? p.n_bytes : 0);
}

// Produces an output as long as the data it stands for: seed, transcript and, for player 2, the
// input share. Like commit, it needs a finished transcript.
void unruh_g(uint8_t *out, unsigned player, const view &v, const uint8_t *seed, const zkb_params &p)
{
    uint8_t h[64];
    hash_prefixed(h, p, HASH_UNRUH, seed, p.seed_bytes);
    const size_t len = unruh_len(player, p);
    xof x(p);
    x.add(h, p.digest_bytes);
    if (player == 2)
        x.add(v.x.b, p.n_bytes);
    x.add(v.transcript, p.and_bytes);
    x.add_u16(len);
    x.out(out, len);
}

/* MPC evaluation of LowMC over `count` shares (3 when signing, 2 when verifying). With 2
 * shares the second player's AND outputs are read from its given transcript. `pub` is the
 * share that takes the public constants, or count for none. */
void simulate(view *const *v, unsigned count, unsigned pub, const block &plaintext, const zkb_params &p)
{
    const ryx_lowmc::constants &c = *p.lowmc;
    block state[3], key;
    for (unsigned j = 0; j < count; ++j) {
        // The round 0 key is a linear map of the input share, so each player computes its part
        // alone. The plaintext goes into one share only, which adds it exactly once to the XOR of
        // the shares.
        ryx_lowmc::mat_mul(&state[j], &c.key[0], v[j]->x, c);
        if (j == pub)
            ryx_lowmc::xor_block(&state[j], state[j], plaintext);
    }
    // Counts AND gates over the entire cipher and selects the tape and transcript bit. Signer and
    // verifier must therefore visit the gates in the same order.
    unsigned gate = 0;
    auto and_gate = [&](const unsigned *a, const unsigned *b, unsigned *out) {
        for (unsigned j = 0; j < count; ++j) {
            const unsigned k = (j + 1) % 3;
            // The second opened player's gate would need the hidden player's shares, so its output
            // comes from the signature's transcript instead.
            if (count == 2 && j == 1) {
                out[1] = get_bit(v[1]->transcript, gate);
                continue;
            }
            const unsigned kk = count == 3 ? k : 1;
            // Each output mixes a player's shares with those of the next player. Over three
            // players the products sum to (a0^a1^a2) & (b0^b1^b2), and each tape bit occurs twice
            // and cancels. The tape bits mask the single shares.
            unsigned o = (a[j] & b[kk]) ^ (a[kk] & b[j]) ^ (a[j] & b[j]) ^ get_bit(v[j]->tape, gate) ^
                         get_bit(v[kk]->tape, gate);
            set_bit(v[j]->transcript, gate, o);
            out[j] = o;
        }
        ++gate;
    };
    for (unsigned r = 1; r <= c.rounds; ++r) {
        for (unsigned t = 0; t < ryx_lowmc::SBOXES; ++t) {
            const unsigned base = 3 * t;
            unsigned a[3], b[3], cc[3], ab[3], bc[3], ca[3];
            for (unsigned j = 0; j < count; ++j) {
                a[j] = get_bit(state[j].b, base + 2);
                b[j] = get_bit(state[j].b, base + 1);
                cc[j] = get_bit(state[j].b, base);
            }
            // The three products are taken from the old bits before any state bit is overwritten;
            // their order fixes the gate numbers.
            and_gate(a, b, ab);
            and_gate(b, cc, bc);
            and_gate(cc, a, ca);
            for (unsigned j = 0; j < count; ++j) {
                // On the joined bits this is the LowMC S-box: a ^ bc, a ^ b ^ ca, a ^ b ^ c ^ ab.
                // For a = b = 1, c = 0 it yields 1, 0, 1. The XORs need no exchange between
                // players.
                set_bit(state[j].b, base + 2, a[j] ^ bc[j]);
                set_bit(state[j].b, base + 1, a[j] ^ b[j] ^ ca[j]);
                set_bit(state[j].b, base, a[j] ^ b[j] ^ cc[j] ^ ab[j]);
            }
        }
        for (unsigned j = 0; j < count; ++j) {
            // The state is both input and output here, so mat_mul must allow the two to overlap.
            // Round r uses the linear matrix at index r - 1, but the key matrix at index r, as key
            // matrix 0 was spent before the first round.
            ryx_lowmc::mat_mul(&state[j], &c.lin[(size_t)(r - 1) * c.n_bits], state[j], c);
            if (j == pub)
                ryx_lowmc::xor_block(&state[j], state[j], c.rc[r - 1]);
            ryx_lowmc::mat_mul(&key, &c.key[(size_t)r * c.n_bits], v[j]->x, c);
            ryx_lowmc::xor_block(&state[j], state[j], key);
        }
    }
    for (unsigned j = 0; j < count; ++j)
        v[j]->y = state[j];
}

/* Everything hashed into the challenge, per round and player. */
struct round_data {
    // Indexed by player number, not by opening order, so that signer and verifier hash the same
    // sequence.
    block y[3];
    uint8_t com[3][64];
    uint8_t g[3][ZKB_MAX_UNRUH_BYTES];
};

/* Challenge trits from H1(y, commitments, [G], C, p, M). */
void challenge(uint8_t *trits, const std::vector<round_data> &rd, const uint8_t *ciphertext,
               const uint8_t *plaintext, const uint8_t *msg, size_t msg_len, const zkb_params &p)
{
    // The hash takes the output shares of all rounds, then all commitments, then all G values.
    // This order is part of the signature format.
    xof x(p, HASH_CHALLENGE);
    for (const round_data &r : rd)
        for (unsigned j = 0; j < 3; ++j)
            x.add(r.y[j].b, p.n_bytes);
    for (const round_data &r : rd)
        for (unsigned j = 0; j < 3; ++j)
            x.add(r.com[j], p.digest_bytes);
    if (p.unruh)
        for (const round_data &r : rd)
            for (unsigned j = 0; j < 3; ++j)
                x.add(r.g[j], unruh_len(j, p));
    x.add(ciphertext, p.n_bytes);
    x.add(plaintext, p.n_bytes);
    x.add(msg, msg_len);
    uint8_t h[64];
    x.out(h, p.digest_bytes);
    unsigned got = 0;
    for (;;) {
        for (unsigned i = 0; i < p.digest_bytes && got < p.rounds; ++i)
            for (int shift = 6; shift >= 0 && got < p.rounds; shift -= 2) {
                // Reads bit pairs from the top of each byte and drops the value 3, which keeps the
                // trits evenly spread. The byte 0xE4 holds 3, 2, 1, 0 and yields 2, 1, 0.
                unsigned v = (h[i] >> shift) & 3;
                if (v < 3)
                    trits[got++] = (uint8_t)v;
            }
        if (got == p.rounds)
            return;
        uint8_t next[64];
        // A 32-byte digest has only 128 pairs, too few for 219 rounds, so the digest is hashed
        // again until enough trits are found.
        hash_prefixed(next, p, HASH_CHALLENGE, h, p.digest_bytes);
        memcpy(h, next, p.digest_bytes);
    }
}

size_t challenge_bytes(const zkb_params &p) { return (2 * p.rounds + 7) / 8; }

// Size of one opened round. The input share is present only when player 2 is opened, that is for e
// of 1 or 2. In the Unruh form the hidden G is longer by the same n_bytes when e is 0, so the size
// does not depend on e.
size_t round_proof_bytes(uint8_t e, const zkb_params &p)
{
    size_t len = p.digest_bytes + p.and_bytes + 2 * p.seed_bytes + (e ? p.n_bytes : 0);
    if (p.unruh)
        len += unruh_len(e == 0 ? 2 : 0, p);
    return len;
}

struct round_views {
    view v[3];
    // The three input shares together XOR to the secret, so the views are wiped whenever a round's
    // scope ends.
    ~round_views() { ryx_sig::wipe(this, sizeof *this); }
};

} // namespace

bool zkb_params_for(zkb_params *p, unsigned n_bytes, unsigned rounds, bool unruh)
{
    p->lowmc = ryx_lowmc::get_constants(n_bytes * 8);
    if (!p->lowmc)
        return false;
    p->n_bytes = n_bytes;
    // The fixed arrays of view and round_data rely on these sizes: the largest set gives (3 * 38 *
    // 10 + 7) / 8 = 143 bytes.
    p->and_bytes = (3 * p->lowmc->rounds * ryx_lowmc::SBOXES + 7) / 8;
    p->seed_bytes = n_bytes;
    p->digest_bytes = n_bytes == 16 ? 32 : 2 * n_bytes;
    p->rounds = rounds;
    p->unruh = unruh;
    return true;
}

size_t zkb_max_signature_bytes(const zkb_params &p)
{
    // A nonzero trit gives the largest round, so 1 stands for the worst case.
    return challenge_bytes(p) + (size_t)p.rounds * round_proof_bytes(1, p);
}

int zkb_sign(uint8_t *out, size_t *out_len, size_t capacity, const uint8_t *secret, const uint8_t *ciphertext,
             const uint8_t *plaintext, const uint8_t *msg, size_t msg_len, const zkb_params &p)
{
    const size_t sb = p.seed_bytes;
    std::vector<uint8_t> seeds(3 * (size_t)p.rounds * sb);
    {
        // The seeds depend on secret, message and public blocks, so signing the same message again
        // repeats the signature, while another message gets fresh seeds.
        xof x(p);
        x.add(secret, p.n_bytes);
        x.add(msg, msg_len);
        x.add(ciphertext, p.n_bytes);
        x.add(plaintext, p.n_bytes);
        x.add_u16(p.n_bytes * 8);
        x.out(seeds.data(), seeds.size());
    }
    std::vector<round_data> rd(p.rounds);
    std::vector<uint8_t> transcripts((size_t)p.rounds * 3 * p.and_bytes);
    std::vector<block> x2(p.rounds);
    block pt{};
    memcpy(pt.b, plaintext, p.n_bytes);
    for (unsigned t = 0; t < p.rounds; ++t) {
        round_views rv;
        const uint8_t *s = &seeds[(size_t)3 * t * sb];
        for (unsigned j = 0; j < 3; ++j)
            seed_view(&rv.v[j], j, s + j * sb, p);
        // Fixes the last share so that the three XOR to the secret.
        for (unsigned i = 0; i < p.n_bytes; ++i)
            rv.v[2].x.b[i] = secret[i] ^ rv.v[0].x.b[i] ^ rv.v[1].x.b[i];
        view *vs[3] = {&rv.v[0], &rv.v[1], &rv.v[2]};
        // Player 0 takes the public constants; the verifier must follow the same choice.
        simulate(vs, 3, 0, pt, p);
        for (unsigned j = 0; j < 3; ++j) {
            rd[t].y[j] = rv.v[j].y;
            commit(rd[t].com[j], rv.v[j], s + j * sb, p);
            if (p.unruh)
                unruh_g(rd[t].g[j], j, rv.v[j], s + j * sb, p);
            memcpy(&transcripts[((size_t)t * 3 + j) * p.and_bytes], rv.v[j].transcript, p.and_bytes);
        }
        // Kept outside the loop because rv is wiped at the end of the iteration, before the
        // challenge is known.
        x2[t] = rv.v[2].x;
    }
    std::vector<uint8_t> e(p.rounds);
    challenge(e.data(), rd, ciphertext, plaintext, msg, msg_len, p);

    // The exact length is known before the first byte is written, so a buffer that is too small
    // stays untouched.
    size_t len = challenge_bytes(p);
    for (unsigned t = 0; t < p.rounds; ++t)
        len += round_proof_bytes(e[t], p);
    if (len > capacity) {
        ryx_sig::wipe(seeds.data(), seeds.size());
        ryx_sig::wipe(x2.data(), x2.size() * sizeof(block));
        return -1;
    }
    uint8_t *o = out;
    // Zeroes the padding after the trits as well, which zkb_verify requires.
    memset(o, 0, challenge_bytes(p));
    for (unsigned t = 0; t < p.rounds; ++t) {
        // The low bit of each trit comes first: 2 is stored as the bits 0, 1.
        set_bit(o, 2 * t, e[t] & 1);
        set_bit(o, 2 * t + 1, e[t] >> 1);
    }
    o += challenge_bytes(p);
    for (unsigned t = 0; t < p.rounds; ++t) {
        const unsigned open0 = e[t], open1 = (e[t] + 1) % 3, hidden = (e[t] + 2) % 3;
        memcpy(o, rd[t].com[hidden], p.digest_bytes);
        o += p.digest_bytes;
        if (p.unruh) {
            const size_t gl = unruh_len(hidden, p);
            memcpy(o, rd[t].g[hidden], gl);
            o += gl;
        }
        // Only the second opened transcript is sent; the verifier recomputes the first from both
        // opened views.
        memcpy(o, &transcripts[((size_t)t * 3 + open1) * p.and_bytes], p.and_bytes);
        o += p.and_bytes;
        memcpy(o, &seeds[((size_t)3 * t + open0) * sb], sb);
        o += sb;
        memcpy(o, &seeds[((size_t)3 * t + open1) * sb], sb);
        o += sb;
        // With e = 0 players 0 and 1 are opened and their shares follow from the seeds; otherwise
        // player 2 is among the opened ones and its share must be sent.
        if (e[t]) {
            memcpy(o, x2[t].b, p.n_bytes);
            o += p.n_bytes;
        }
    }
    ryx_sig::wipe(seeds.data(), seeds.size());
    ryx_sig::wipe(x2.data(), x2.size() * sizeof(block));
    *out_len = len;
    return 0;
}

int zkb_verify(const uint8_t *sig, size_t sig_len, const uint8_t *ciphertext, const uint8_t *plaintext,
               const uint8_t *msg, size_t msg_len, const zkb_params &p, bool exact)
{
    const size_t cb = challenge_bytes(p);
    if (!sig || sig_len < cb)
        return -1;
    std::vector<uint8_t> e(p.rounds);
    size_t need = cb;
    for (unsigned t = 0; t < p.rounds; ++t) {
        e[t] = (uint8_t)(get_bit(sig, 2 * t) | get_bit(sig, 2 * t + 1) << 1);
        // A trit has no value 3, and rejecting it keeps the modulo 3 player numbers meaningful.
        if (e[t] == 3)
            return -1;
        need += round_proof_bytes(e[t], p);
    }
    // For 219 rounds, 438 of 440 bits are used; the other two must be 0, so that one challenge has
    // one encoding.
    for (unsigned i = 2 * p.rounds; i < 8 * cb; ++i)
        if (get_bit(sig, i))
            return -1;
    // This check has to precede the parsing below, which moves through the input without further
    // bounds tests.
    if (sig_len < need || (exact && sig_len != need))
        return -1;
    std::vector<round_data> rd(p.rounds);
    block pt{}, ct{};
    memcpy(pt.b, plaintext, p.n_bytes);
    memcpy(ct.b, ciphertext, p.n_bytes);
    const uint8_t *in = sig + cb;
    for (unsigned t = 0; t < p.rounds; ++t) {
        const unsigned first = e[t], second = (e[t] + 1) % 3, hidden = (e[t] + 2) % 3;
        round_views rv;
        view &f = rv.v[0], &s = rv.v[1];
        memcpy(rd[t].com[hidden], in, p.digest_bytes);
        in += p.digest_bytes;
        if (p.unruh) {
            const size_t gl = unruh_len(hidden, p);
            memcpy(rd[t].g[hidden], in, gl);
            in += gl;
        }
        memcpy(s.transcript, in, p.and_bytes);
        in += p.and_bytes;
        const uint8_t *seed_f = in;
        const uint8_t *seed_s = in + p.seed_bytes;
        in += 2 * p.seed_bytes;
        seed_view(&f, first, seed_f, p);
        seed_view(&s, second, seed_s, p);
        if (e[t]) {
            (first == 2 ? f : s).x = block{};
            memcpy((first == 2 ? f : s).x.b, in, p.n_bytes);
            in += p.n_bytes;
        }
        view *vs[2] = {&f, &s};
        // Finds player 0 among the opened pair: index 0 for e = 0, index 1 for e = 2 (players 2
        // and 0), and none for e = 1, where 2 equals the count.
        simulate(vs, 2, e[t] == 0 ? 0 : e[t] == 2 ? 1 : 2, pt, p);
        commit(rd[t].com[first], f, seed_f, p);
        commit(rd[t].com[second], s, seed_s, p);
        if (p.unruh) {
            unruh_g(rd[t].g[first], first, f, seed_f, p);
            unruh_g(rd[t].g[second], second, s, seed_s, p);
        }
        rd[t].y[first] = f.y;
        rd[t].y[second] = s.y;
        // The three output shares must XOR to the ciphertext, which determines the hidden one.
        ryx_lowmc::xor_block(&rd[t].y[hidden], f.y, s.y);
        ryx_lowmc::xor_block(&rd[t].y[hidden], rd[t].y[hidden], ct);
    }
    std::vector<uint8_t> e2(p.rounds);
    // A wrong seed, share or transcript changes the hashed data, so the recomputed trits are
    // compared with those in the signature.
    challenge(e2.data(), rd, ciphertext, plaintext, msg, msg_len, p);
    return e == e2 ? 0 : -1;
}

} // namespace ryx_picnic
