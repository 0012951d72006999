/* LowMC encryption and the generator of its constants: the self-shrinking Grain LFSR of
 * the LowMC designers, which fills the linear layers, the round constants and the key
 * matrices in that order, redrawing every matrix that is not invertible. */
#include "ryx_lowmc.h"

#include <array>
#include <mutex>

namespace ryx_lowmc {

namespace {

class grain
{
public:
    /* Cell i of the register is bit i of m_s; all 80 cells start at 1. */
    grain() : m_s(((unsigned __int128)1 << 80) - 1)
    {
        for (unsigned i = 0; i < 160; ++i)
            step();
    }
    unsigned bit()
    {
        for (;;) {
            unsigned x = step();
            unsigned y = step();
            if (x)
                return y;
        }
    }

private:
    /* t = s0 + s13 + s23 + s38 + s51 + s62; shift towards cell 0; cell 79 = t. */
    unsigned step()
    {
        const uint64_t lo = (uint64_t)m_s;
        unsigned t = (unsigned)((lo ^ (lo >> 13) ^ (lo >> 23) ^ (lo >> 38) ^ (lo >> 51) ^ (lo >> 62)) & 1u);
        m_s = (m_s >> 1) | ((unsigned __int128)t << 79);
        return t;
    }
    unsigned __int128 m_s;
};

void draw_block(grain &g, block *row, unsigned n_bits)
{
    memset(row->b, 0, sizeof row->b);
    for (unsigned j = 0; j < n_bits; ++j)
        set_bit(row->b, j, g.bit());
}

bool full_rank(const block *rows, unsigned n_bits)
{
    const unsigned words = n_bits / 64;
    std::vector<std::array<uint64_t, MAX_BYTES / 8>> m(n_bits);
    for (unsigned r = 0; r < n_bits; ++r)
        memcpy(m[r].data(), rows[r].b, MAX_BYTES);
    unsigned rank = 0;
    for (unsigned col = 0; col < n_bits; ++col) {
        /* Bit col in the byte order of the rows. */
        const unsigned w = col / 64;
        const uint64_t mask = (uint64_t)1 << (((col / 8) % 8) * 8 + 7 - col % 8);
        unsigned pivot = rank;
        while (pivot < n_bits && !(m[pivot][w] & mask))
            ++pivot;
        if (pivot == n_bits)
            return false;
        std::swap(m[rank], m[pivot]);
        for (unsigned r = rank + 1; r < n_bits; ++r)
            if (m[r][w] & mask)
                for (unsigned i = 0; i < words; ++i)
                    m[r][i] ^= m[rank][i];
        ++rank;
    }
    return true;
}

void draw_invertible(grain &g, block *rows, unsigned n_bits)
{
    do {
        for (unsigned r = 0; r < n_bits; ++r)
            draw_block(g, &rows[r], n_bits);
    } while (!full_rank(rows, n_bits));
}

void generate(constants *c, unsigned n_bits, unsigned rounds)
{
    c->n_bits = n_bits;
    c->n_bytes = n_bits / 8;
    c->rounds = rounds;
    c->lin.resize((size_t)rounds * n_bits);
    c->key.resize((size_t)(rounds + 1) * n_bits);
    c->rc.resize(rounds);
    grain g;
    for (unsigned r = 0; r < rounds; ++r)
        draw_invertible(g, &c->lin[(size_t)r * n_bits], n_bits);
    for (unsigned r = 0; r < rounds; ++r)
        draw_block(g, &c->rc[r], n_bits);
    for (unsigned r = 0; r <= rounds; ++r)
        draw_invertible(g, &c->key[(size_t)r * n_bits], n_bits);
}

} // namespace

const constants *get_constants(unsigned n_bits)
{
    static constants tables[3];
    static std::once_flag once[3];
    unsigned idx;
    unsigned rounds;
    switch (n_bits) {
    case 128: idx = 0; rounds = 20; break;
    case 192: idx = 1; rounds = 30; break;
    case 256: idx = 2; rounds = 38; break;
    default: return nullptr;
    }
    std::call_once(once[idx], [&] { generate(&tables[idx], n_bits, rounds); });
    return &tables[idx];
}

void mat_mul(block *out, const block *rows, const block &x, const constants &c)
{
    const unsigned words = c.n_bytes / 8;
    uint64_t xw[MAX_BYTES / 8];
    memcpy(xw, x.b, sizeof xw);
    block r;
    memset(r.b, 0, sizeof r.b);
    for (unsigned j = 0; j < c.n_bits; ++j) {
        uint64_t rw[MAX_BYTES / 8];
        memcpy(rw, rows[j].b, sizeof rw);
        uint64_t acc = 0;
        for (unsigned w = 0; w < words; ++w)
            acc ^= rw[w] & xw[w];
        if (__builtin_parityll(acc))
            r.b[j >> 3] |= (uint8_t)(1u << (7 - (j & 7)));
    }
    *out = r;
}

void sbox_layer(block *s)
{
    for (unsigned t = 0; t < SBOXES; ++t) {
        const unsigned base = 3 * t;
        unsigned a = get_bit(s->b, base + 2), b = get_bit(s->b, base + 1), c = get_bit(s->b, base);
        set_bit(s->b, base + 2, a ^ (b & c));
        set_bit(s->b, base + 1, a ^ b ^ (a & c));
        set_bit(s->b, base, a ^ b ^ c ^ (a & b));
    }
}

void encrypt(uint8_t *ciphertext, const uint8_t *plaintext, const uint8_t *key_bytes, const constants &c)
{
    block k{}, p{}, s, t;
    memcpy(k.b, key_bytes, c.n_bytes);
    memcpy(p.b, plaintext, c.n_bytes);
    mat_mul(&t, &c.key[0], k, c);
    xor_block(&s, p, t);
    for (unsigned r = 1; r <= c.rounds; ++r) {
        sbox_layer(&s);
        mat_mul(&s, &c.lin[(size_t)(r - 1) * c.n_bits], s, c);
        xor_block(&s, s, c.rc[r - 1]);
        mat_mul(&t, &c.key[(size_t)r * c.n_bits], k, c);
        xor_block(&s, s, t);
    }
    memcpy(ciphertext, s.b, c.n_bytes);
}

} // namespace ryx_lowmc
