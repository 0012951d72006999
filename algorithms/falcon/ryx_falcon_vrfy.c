/* Falcon verification: hash to a point, s1 = c - s2 h modulo q, and the norm bound. */
#include "ryx_falcon_int.h"

#include "ryx_keccak.h"

#include <string.h>

/* Checks detached Falcon signatures and opens signed messages in which the signature trails the
   message. Both entry points parse the signature into s2 first, then load the public key into NTT
   form, hash nonce and message to c, and leave the decision to the norm test. Malformed input
   gives RYX_FALCON_ERR_FORMAT, while a well-formed signature that fails the norm test gives
   RYX_FALCON_ERR_BADSIG. Working polynomials live on the stack, so calls share no state. */
uint32_t ryx_falcon_l2bound(unsigned logn)
{
    static const uint32_t bound[11] = {0,       101498,  208714,   428865,   892039,  1852696,
                                       3842630, 7959734, 16468416, 34034726, 70265242};
    return logn >= 1 && logn <= 10 ? bound[logn] : 0;
}

void ryx_falcon_hash_to_point(uint16_t *c, unsigned logn, const uint8_t nonce[RYX_FALCON_NONCE_BYTES],
                              const uint8_t *m, size_t mlen)
{
    ryx_keccak_sponge sponge;
    uint8_t buf[136];
    /* Starting at the end of the buffer makes the first pass squeeze a block; 136 is even, so no
       two-byte sample straddles blocks. */
    size_t pos = sizeof(buf);
    ryx_shake256_init(&sponge);
    ryx_keccak_sponge_absorb(&sponge, nonce, RYX_FALCON_NONCE_BYTES);
    ryx_keccak_sponge_absorb(&sponge, m, mlen);
    for (size_t i = 0; i < ((size_t)1 << logn);) {
        if (pos + 2 > sizeof(buf)) {
            ryx_keccak_sponge_squeeze(&sponge, buf, sizeof(buf));
            pos = 0;
        }
        const uint32_t t = (uint32_t)buf[pos] << 8 | buf[pos + 1];
        pos += 2;
        /* Rejection sampling keeps the reduction uniform: with q = 12289, samples from 61445 up
           are dropped without advancing i, so each residue has exactly five preimages. */
        if (t < 5 * FALCON_Q)
            c[i++] = (uint16_t)(t % FALCON_Q);
    }
}

/* Expects h_ntt already transformed, as s_load_pk leaves it; c and s2 are in normal form. */
bool ryx_falcon_is_short(const uint16_t *c, const int16_t *s2, const uint16_t *h_ntt, unsigned logn)
{
    const size_t n = (size_t)1 << logn;
    uint16_t t[FALCON_MAXN];
    /* Lifts negative coefficients into the residues modulo q before the transform, e.g. -3 becomes
       12286. */
    for (size_t i = 0; i < n; i++)
        t[i] = (uint16_t)(s2[i] < 0 ? s2[i] + (int)FALCON_Q : s2[i]);
    ryx_falcon_ntt(t, logn);
    for (size_t i = 0; i < n; i++)
        t[i] = (uint16_t)ryx_falcon_mq_mul(t[i], h_ntt[i]);
    ryx_falcon_intt(t, logn);
    uint32_t norm = 0, overflow = 0;
    for (size_t i = 0; i < n; i++) {
        int32_t s1 = ((int32_t)c[i] - (int32_t)t[i] + (int32_t)FALCON_Q) % (int32_t)FALCON_Q;
        /* Centres the residue, since the norm needs the smallest representative: 6144 stays, 6145
           becomes -6144. */
        if (s1 > (int32_t)(FALCON_Q / 2))
            s1 -= (int32_t)FALCON_Q;
        norm += (uint32_t)(s1 * s1);
        /* Collected after every addition, because norm could wrap past 2^32 and look small again;
           bit 31 must show up before that happens. */
        overflow |= norm;
        norm += (uint32_t)(s2[i] * s2[i]);
        overflow |= norm;
    }
    /* Both terms stay far below 2^31 per step; the top bit marks a sum that ran away. */
    return (overflow >> 31) == 0 && norm <= ryx_falcon_l2bound(logn);
}

/* h in NTT form from a public key, or false when it is not one of degree logn. */
static bool s_load_pk(uint16_t *h, unsigned logn, const uint8_t *pk, size_t pklen)
{
    /* Compares the whole header byte, so a key with high bits set, such as 0x19, fails here
       although the caller masked it to 9. */
    if (!pk || pklen != ryx_falcon_pubkey_size(logn) || pk[0] != logn)
        return false;
    if (ryx_falcon_decode_h(h, logn, pk + 1, pklen - 1) != pklen - 1)
        return false;
    ryx_falcon_ntt(h, logn);
    return true;
}

/* True for an empty range too, so a signature without padding passes. */
static bool s_zero(const uint8_t *p, size_t len)
{
    uint8_t acc = 0;
    for (size_t i = 0; i < len; i++)
        acc |= p[i];
    return acc == 0;
}

int ryx_falcon_verify(const uint8_t *sig, size_t siglen, int sig_type, const uint8_t *pk, size_t pklen,
                      const uint8_t *m, size_t mlen)
{
    uint16_t h[FALCON_MAXN], c[FALCON_MAXN];
    int16_t s2[FALCON_MAXN];
    /* The minimum length keeps the body_len subtraction below from wrapping. */
    if (!sig || siglen < 1 + RYX_FALCON_NONCE_BYTES || !pk || pklen < 1 || (!m && mlen))
        return RYX_FALCON_ERR_FORMAT;
    const unsigned logn = pk[0] & 15;
    if ((logn != 9 && logn != 10) || (sig[0] & 15) != logn)
        return RYX_FALCON_ERR_FORMAT;
    const unsigned enc = sig[0] & 0xF0;
    /* Taken from the header, 0x30 is a compressed signature, padded with zeros or not. */
    const bool any_compressed = sig_type == 0 && enc == 0x30;
    /* An unknown encoding becomes -1 and ends in the default case. */
    if (sig_type == 0)
        sig_type = enc == 0x30 ? RYX_FALCON_SIG_PADDED : enc == 0x50 ? RYX_FALCON_SIG_CT : -1;
    const uint8_t *body = sig + 1 + RYX_FALCON_NONCE_BYTES;
    const size_t body_len = siglen - 1 - RYX_FALCON_NONCE_BYTES;
    size_t used;
    switch (sig_type) {
    case RYX_FALCON_SIG_COMPRESSED:
        if (enc != 0x30 || siglen > ryx_falcon_sig_compressed_maxsize(logn))
            return RYX_FALCON_ERR_FORMAT;
        used = ryx_falcon_comp_decode(s2, logn, body, body_len);
        if (used != body_len)
            return RYX_FALCON_ERR_FORMAT;
        break;
    case RYX_FALCON_SIG_PADDED:
        /* With the type taken from the header, any length up to the compressed maximum is
           accepted; an explicitly padded type needs the exact size. */
        if (enc != 0x30 || (any_compressed ? siglen > ryx_falcon_sig_compressed_maxsize(logn)
                                           : siglen != ryx_falcon_sig_padded_size(logn)))
            return RYX_FALCON_ERR_FORMAT;
        used = ryx_falcon_comp_decode(s2, logn, body, body_len);
        if (used == 0 || !s_zero(body + used, body_len - used))
            return RYX_FALCON_ERR_FORMAT;
        break;
    case RYX_FALCON_SIG_CT:
        if (enc != 0x50 || siglen != ryx_falcon_sig_ct_size(logn))
            return RYX_FALCON_ERR_FORMAT;
        if (ryx_falcon_ct_decode(s2, logn, body, body_len) != body_len)
            return RYX_FALCON_ERR_FORMAT;
        break;
    default:
        return RYX_FALCON_ERR_FORMAT;
    }
    if (!s_load_pk(h, logn, pk, pklen))
        return RYX_FALCON_ERR_FORMAT;
    ryx_falcon_hash_to_point(c, logn, sig + 1, m, mlen);
    return ryx_falcon_is_short(c, s2, h, logn) ? 0 : RYX_FALCON_ERR_BADSIG;
}

int ryx_falcon_nist_open(unsigned logn, uint8_t *m, size_t *mlen, const uint8_t *sm, size_t smlen,
                         const uint8_t *pk)
{
    uint16_t h[FALCON_MAXN], c[FALCON_MAXN];
    int16_t s2[FALCON_MAXN];
    if ((logn != 9 && logn != 10) || !sm || smlen < 2 + RYX_FALCON_NONCE_BYTES)
        return RYX_FALCON_ERR_FORMAT;
    /* Layout of sm: two-byte big-endian signature length (0x02 0x80 is 640), nonce, message,
       signature. */
    const size_t siglen = (size_t)sm[0] << 8 | sm[1];
    /* Keeps body[0] inside sm and the message length from wrapping. */
    if (siglen < 1 || siglen > smlen - 2 - RYX_FALCON_NONCE_BYTES)
        return RYX_FALCON_ERR_FORMAT;
    const size_t len = smlen - 2 - RYX_FALCON_NONCE_BYTES - siglen;
    const uint8_t *msg = sm + 2 + RYX_FALCON_NONCE_BYTES, *body = msg + len;
    if (body[0] != 0x20 + logn || ryx_falcon_comp_decode(s2, logn, body + 1, siglen - 1) != siglen - 1)
        return RYX_FALCON_ERR_FORMAT;
    /* The length passed is the expected one, so the caller must supply that many key bytes. */
    if (!s_load_pk(h, logn, pk, ryx_falcon_pubkey_size(logn)))
        return RYX_FALCON_ERR_FORMAT;
    ryx_falcon_hash_to_point(c, logn, sm + 2, msg, len);
    if (!ryx_falcon_is_short(c, s2, h, logn))
        return RYX_FALCON_ERR_BADSIG;
    /* Output is written only after verification succeeds; memmove allows m to overlap sm. */
    if (len)
        memmove(m, msg, len);
    *mlen = len;
    return 0;
}
