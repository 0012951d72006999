/* Falcon's encodings and its arithmetic modulo q = 12289. */
#include "ryx_falcon_int.h"

#include <pthread.h>
#include <string.h>

/* Powers of 1945, a primitive 2048-th root of unity modulo q: psi^e for e = 0..2047. */
static uint16_t s_psi_pow[2 * FALCON_MAXN];
static pthread_once_t s_psi_once = PTHREAD_ONCE_INIT;

/* Reduced operands keep the product below 2^28 (12288 * 12288 = 150994944), so the 32-bit
   multiplication cannot wrap. */
uint32_t ryx_falcon_mq_mul(uint32_t a, uint32_t b) { return (a * b) % FALCON_Q; }

/* Fermat inverse: q is prime, so a^(q-2) is 1/a, computed by square and multiply over the bits of
   q - 2. An input of 0 gives 0, not an error. */
uint32_t ryx_falcon_mq_inv(uint32_t a)
{
    uint32_t r = 1, e = FALCON_Q - 2;
    while (e) {
        if (e & 1)
            r = ryx_falcon_mq_mul(r, a);
        a = ryx_falcon_mq_mul(a, a);
        e >>= 1;
    }
    return r;
}

static void s_psi_init(void)
{
    uint32_t p = 1;
    for (unsigned e = 0; e < 2 * FALCON_MAXN; e++) {
        s_psi_pow[e] = (uint16_t)p;
        p = ryx_falcon_mq_mul(p, 1945);
    }
}

/* For example, 3 (binary 011) over 3 bits becomes 6 (110). Bits of x above the given width are
   dropped. */
unsigned ryx_falcon_bitrev(unsigned x, unsigned bits)
{
    unsigned r = 0;
    for (unsigned i = 0; i < bits; i++, x >>= 1)
        r = (r << 1) | (x & 1);
    return r;
}

/* psi_n^e for the 2n-th root psi_n = psi^(2048 / 2n); e may be negative down to -2n. */
static uint32_t s_root(unsigned logn, int e)
{
    const unsigned two_n = 2u << logn;
    /* C's remainder keeps the sign of e, hence the added two_n. For logn 9 and e = -256 this gives
       768, which the shift below turns into table index 1536. */
    const unsigned idx = (unsigned)((e % (int)two_n + (int)two_n) % (int)two_n);
    return s_psi_pow[idx << (10 - logn)];
}

/* Each layer combines halves len apart with one root per block, and k counts blocks across all
   layers from 1 to n - 1. There is no reordering pass: entry j ends up as the value at psi_n^(2
   brv(j) + 1), the order ryx_falcon_intt expects. */
void ryx_falcon_ntt(uint16_t *a, unsigned logn)
{
    const unsigned n = 1u << logn;
    pthread_once(&s_psi_once, s_psi_init);
    unsigned k = 1;
    for (unsigned len = n >> 1; len >= 1; len >>= 1) {
        for (unsigned start = 0; start < n; start += 2 * len, k++) {
            const uint32_t zeta = s_root(logn, (int)ryx_falcon_bitrev(k, logn));
            for (unsigned j = start; j < start + len; j++) {
                const uint32_t t = ryx_falcon_mq_mul(zeta, a[j + len]);
                /* Adding q before subtracting t keeps the unsigned value from going below zero. */
                a[j + len] = (uint16_t)((a[j] + FALCON_Q - t) % FALCON_Q);
                a[j] = (uint16_t)((a[j] + t) % FALCON_Q);
            }
        }
    }
}

/* Runs the forward layers backwards. Block b of a layer had k = first + b in ryx_falcon_ntt, so
   the negated exponent selects the inverse of the very root used there. */
void ryx_falcon_intt(uint16_t *a, unsigned logn)
{
    const unsigned n = 1u << logn;
    pthread_once(&s_psi_once, s_psi_init);
    for (unsigned len = 1; len < n; len <<= 1) {
        const unsigned first = n / (2 * len);
        for (unsigned b = 0; b < first; b++) {
            const uint32_t izeta = s_root(logn, -(int)ryx_falcon_bitrev(first + b, logn));
            const unsigned start = 2 * len * b;
            for (unsigned j = start; j < start + len; j++) {
                const uint32_t t = a[j];
                a[j] = (uint16_t)((t + a[j + len]) % FALCON_Q);
                a[j + len] = (uint16_t)ryx_falcon_mq_mul((t + FALCON_Q - a[j + len]) % FALCON_Q, izeta);
            }
        }
    }
    /* Each inverse butterfly returns twice the original pair, so after logn layers every
       coefficient carries a factor n that this removes. */
    const uint32_t ninv = ryx_falcon_mq_inv(n);
    for (unsigned i = 0; i < n; i++)
        a[i] = (uint16_t)ryx_falcon_mq_mul(a[i], ninv);
}

unsigned ryx_falcon_fg_bits(unsigned logn)
{
    static const unsigned bits[11] = {0, 8, 8, 8, 8, 8, 7, 7, 6, 6, 5};
    return logn >= 1 && logn <= 10 ? bits[logn] : 0;
}

/* Bit writer and reader, most significant bit first. */
typedef struct {
    uint8_t *out;
    size_t max, len;
    uint32_t acc;
    unsigned acc_len;
    bool overflow;
} s_bits_out;

static void s_put(s_bits_out *w, uint32_t v, unsigned bits)
{
    /* Fewer than 8 bits wait in acc between writes, so a 14-bit value needs at most 21 bits of it.
       The mask lets callers pass sign-extended negatives. */
    w->acc = (w->acc << bits) | (v & ((1u << bits) - 1));
    w->acc_len += bits;
    while (w->acc_len >= 8) {
        w->acc_len -= 8;
        if (w->len >= w->max) {
            w->overflow = true;
            return;
        }
        w->out[w->len++] = (uint8_t)(w->acc >> w->acc_len);
    }
    w->acc &= (1u << w->acc_len) - 1;
}

static size_t s_flush(s_bits_out *w)
{
    /* Pads the last partial byte with zero bits, which is the padding s_end insists on when
       decoding. */
    if (w->acc_len > 0)
        s_put(w, 0, 8 - w->acc_len);
    return w->overflow ? 0 : w->len;
}

typedef struct {
    const uint8_t *in;
    size_t len, pos;
    uint32_t acc;
    unsigned acc_len;
} s_bits_in;

/* Pulls in whole bytes until enough bits are present and keeps the unused low bits for the next
   call. It fails when the input ends first. */
static bool s_get(s_bits_in *r, unsigned bits, uint32_t *v)
{
    while (r->acc_len < bits) {
        if (r->pos >= r->len)
            return false;
        r->acc = (r->acc << 8) | r->in[r->pos++];
        r->acc_len += 8;
    }
    r->acc_len -= bits;
    *v = (r->acc >> r->acc_len) & ((1u << bits) - 1);
    r->acc &= (1u << r->acc_len) - 1;
    return true;
}

/* The bits left over in the last byte read must be zero. */
static size_t s_end(const s_bits_in *r) { return r->acc == 0 ? r->pos : 0; }

/* Fourteen bits hold every value up to q - 1 = 12288. Degree 512 takes 512 * 14 / 8 = 896 bytes,
   the public key size less its header byte. */
size_t ryx_falcon_encode_h(uint8_t *out, size_t max, const uint16_t *h, unsigned logn)
{
    s_bits_out w = {out, max, 0, 0, 0, false};
    for (size_t i = 0; i < ((size_t)1 << logn); i++)
        s_put(&w, h[i], 14);
    return s_flush(&w);
}

size_t ryx_falcon_decode_h(uint16_t *h, unsigned logn, const uint8_t *in, size_t len)
{
    s_bits_in r = {in, len, 0, 0, 0};
    for (size_t i = 0; i < ((size_t)1 << logn); i++) {
        uint32_t v;
        /* Values from q to 16383 fit in 14 bits but would be second spellings of reduced ones, so
           they are refused. */
        if (!s_get(&r, 14, &v) || v >= FALCON_Q)
            return 0;
        h[i] = (uint16_t)v;
    }
    /* The result is the count of bytes consumed, not len, so a caller that must refuse trailing
       bytes has to compare the two. The other decoders return the same count. */
    return s_end(&r);
}

/* The accepted range is symmetric: 5 bits allow -15 to 15. In 5 bits -3 is written as 29, and
   ryx_falcon_decode_trim recovers it as 29 - 32. */
size_t ryx_falcon_encode_trim(uint8_t *out, size_t max, const int8_t *x, unsigned logn, unsigned bits)
{
    const int lim = (1 << (bits - 1)) - 1;
    s_bits_out w = {out, max, 0, 0, 0, false};
    for (size_t i = 0; i < ((size_t)1 << logn); i++) {
        if (x[i] < -lim || x[i] > lim)
            return 0;
        s_put(&w, (uint32_t)(int32_t)x[i], bits);
    }
    return s_flush(&w);
}

size_t ryx_falcon_decode_trim(int8_t *x, unsigned logn, unsigned bits, const uint8_t *in, size_t len)
{
    s_bits_in r = {in, len, 0, 0, 0};
    for (size_t i = 0; i < ((size_t)1 << logn); i++) {
        uint32_t v;
        if (!s_get(&r, bits, &v))
            return 0;
        int32_t s = (int32_t)v;
        if (v & (1u << (bits - 1)))
            s -= (int32_t)(1u << bits);
        /* The encoder cannot produce this pattern (-16 for 5 bits), so accepting it would break
           the match between the two. */
        if (s == -(1 << (bits - 1)))
            return 0;
        x[i] = (int8_t)s;
    }
    return s_end(&r);
}

/* A value of -300 has magnitude 300 = 2 * 128 + 44: the first byte is 128 + 44 = 172, then come
   two 0 bits and a closing 1, 11 bits in all. Coefficients take 9 to 24 bits, so the total length
   depends on the data. */
size_t ryx_falcon_comp_encode(uint8_t *out, size_t max, const int16_t *s, unsigned logn)
{
    s_bits_out w = {out, max, 0, 0, 0, false};
    for (size_t i = 0; i < ((size_t)1 << logn); i++) {
        const int v = s[i];
        if (v < -2047 || v > 2047)
            return 0;
        const unsigned m = (unsigned)(v < 0 ? -v : v);
        s_put(&w, (v < 0 ? 128u : 0u) | (m & 127u), 8);
        for (unsigned k = m >> 7; k > 0; k--)
            s_put(&w, 0, 1);
        s_put(&w, 1, 1);
        if (w.overflow)
            return 0;
    }
    return s_flush(&w);
}

size_t ryx_falcon_comp_decode(int16_t *s, unsigned logn, const uint8_t *in, size_t len)
{
    s_bits_in r = {in, len, 0, 0, 0};
    for (size_t i = 0; i < ((size_t)1 << logn); i++) {
        uint32_t b, bit;
        if (!s_get(&r, 8, &b))
            return 0;
        unsigned m = b & 127u;
        for (;;) {
            if (!s_get(&r, 1, &bit))
                return 0;
            if (bit)
                break;
            m += 128;
            /* Fifteen zero bits reach at most 127 + 15 * 128 = 2047. A sixteenth is refused, which
               bounds the run and keeps m within the encoder's range. */
            if (m > 2047)
                return 0;
        }
        /* The encoder sets the sign bit only for v < 0, so zero keeps a single accepted encoding. */
        if ((b & 128u) && m == 0)
            return 0; /* minus zero */
        s[i] = (int16_t)((b & 128u) ? -(int)m : (int)m);
    }
    return s_end(&r);
}

size_t ryx_falcon_ct_encode(uint8_t *out, size_t max, const int16_t *s, unsigned logn)
{
    s_bits_out w = {out, max, 0, 0, 0, false};
    for (size_t i = 0; i < ((size_t)1 << logn); i++) {
        if (s[i] < -2047 || s[i] > 2047)
            return 0;
        s_put(&w, (uint32_t)(int32_t)s[i], 12);
    }
    return s_flush(&w);
}

size_t ryx_falcon_ct_decode(int16_t *s, unsigned logn, const uint8_t *in, size_t len)
{
    s_bits_in r = {in, len, 0, 0, 0};
    for (size_t i = 0; i < ((size_t)1 << logn); i++) {
        uint32_t v;
        if (!s_get(&r, 12, &v))
            return 0;
        int32_t x = (v & 0x800u) ? (int32_t)v - 4096 : (int32_t)v;
        /* The encoder stops at -2047, so the one remaining 12-bit pattern is refused. */
        if (x == -2048)
            return 0;
        s[i] = (int16_t)x;
    }
    return s_end(&r);
}

size_t ryx_falcon_privkey_size(unsigned logn)
{
    if (logn < 1 || logn > 10)
        return 0;
    /* One header byte, two polynomials at the fg width, then n more bytes. For logn 9 that is 1 +
       2 * 6 * 512 / 8 + 512 = 1281. */
    return 1 + (2 * ryx_falcon_fg_bits(logn) << logn) / 8 + ((size_t)1 << logn);
}

size_t ryx_falcon_pubkey_size(unsigned logn)
{
    if (logn < 1 || logn > 10)
        return 0;
    /* For logn 1 the shift count would be negative; two 14-bit values round up to 4 bytes plus the
       header. For logn 9 the formula gives 7 * 128 + 1 = 897. */
    return logn <= 1 ? 5 : (7u << (logn - 2)) + 1;
}

size_t ryx_falcon_sig_compressed_maxsize(unsigned logn)
{
    if (logn != 9 && logn != 10)
        return 0;
    /* The 41 covers the header byte and the 40-byte nonce; the rest is a bit count rounded up to
       bytes. For logn 9: (5632 + 50 + 7) >> 3 = 711, plus 41 is 752. */
    return ((((11u << logn) + (101u >> (10 - logn))) + 7) >> 3) + 41;
}

/* Signatures are made for the two standard degrees only. */
size_t ryx_falcon_sig_padded_size(unsigned logn)
{
    return logn == 9 ? 666 : logn == 10 ? 1280 : 0;
}

size_t ryx_falcon_sig_ct_size(unsigned logn)
{
    /* Twelve bits per coefficient make 3n / 2 bytes, so logn 9 gives 768 + 41 = 809. */
    return logn == 9 || logn == 10 ? (3u << (logn - 1)) + 41 : 0;
}
