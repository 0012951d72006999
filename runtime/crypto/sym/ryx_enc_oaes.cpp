/* OAES key type: AES-CBC messages in the OpenAES container, on OpenSSL's AES.
 *
 * Message: "OAES", version 1, type 2, the options as a host-order u16 (CBC = 2), a flags
 * byte (1 when padded), seven zero bytes; the 16-byte vector; the CBC blocks. A text whose
 * length is not a multiple of 16 is padded with the bytes 01 02 .. k. Each message draws
 * its own random vector. The context holds no pointers. */
#include "sym/ryx_enc_sym.h"
#include "sym/ryx_enc_sym_common.h"

#include "ryx_common.h"
#include "ryx_rand.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

// Encrypts and decrypts self-describing AES-CBC messages with a key kept in a context hung on
// key->inheritor. Key creation allocates the context with no key in it, generation copies the AES
// key in, and the message calls obtain it through s_ctx, which refuses a context that has no key
// yet. The fast calls work on caller buffers, while the allocating calls compute the room and run
// the fast calls through ryx_sym::with_buffer. A return of 0 means failure, but decrypting a valid
// empty message returns 0 too.
#define LOG_TAG "ryx_enc_oaes"

namespace {

const uint16_t c_option_cbc = 2;

struct oaes_ctx {
    uint8_t key[32];
    uint32_t key_size; /* 0 until a key is imported; then 16, 24 or 32 */
    uint8_t iv[16];
    uint16_t options;
};

// Returns the context still owned by the key, or null. The size comparison keeps an inheritor of
// another size from being read as an oaes_ctx.
oaes_ctx *s_ctx(ryx_enc_key_t *key)
{
    if (!key || !key->inheritor || key->inheritor_size != sizeof(oaes_ctx)) {
        ryx_log_sanity_error();
        return nullptr;
    }
    oaes_ctx *ctx = (oaes_ctx *)key->inheritor;
    if (!ctx->key_size) {
        log_it(RYX_LOG_ERROR, "OAES key was not generated");
        return nullptr;
    }
    return ctx;
}

const EVP_CIPHER *s_cipher(uint32_t key_size)
{
    // Whatever is neither 16 nor 24 selects AES-256, so this relies on generation having admitted
    // just 16, 24 and 32.
    return key_size == 16 ? EVP_aes_128_cbc() : key_size == 24 ? EVP_aes_192_cbc() : EVP_aes_256_cbc();
}

/* Plain CBC over whole blocks: 0, or -1 when OpenSSL refuses. */
int s_cbc(const oaes_ctx *ctx, const uint8_t *iv, const uint8_t *in, uint8_t *out, size_t n, int encrypt)
{
    // EVP takes the length as an int, so larger inputs are refused before the cast below.
    if (n > (size_t)INT32_MAX)
        return -1;
    EVP_CIPHER_CTX *evp = EVP_CIPHER_CTX_new();
    int done = 0, last = 0, ok = evp && EVP_CipherInit_ex(evp, s_cipher(ctx->key_size), nullptr, ctx->key, iv,
                                                          encrypt) == 1;
    // With OpenSSL's own padding off, output is as long as input, and the final step fails unless
    // n is a multiple of 16. The && chain stops at the first failure, including a context that
    // could not be allocated.
    ok = ok && EVP_CIPHER_CTX_set_padding(evp, 0) == 1 && EVP_CipherUpdate(evp, out, &done, in, (int)n) == 1 &&
         EVP_CipherFinal_ex(evp, out + done, &last) == 1;
    EVP_CIPHER_CTX_free(evp);
    return ok ? 0 : -1;
}

} // namespace

extern "C" {

void ryx_enc_key_row_oaes(ryx_enc_key_callbacks *row)
{
    ryx_sym::fill_row(row, ryx_enc_oaes_encrypt, ryx_enc_oaes_decrypt, ryx_enc_oaes_encrypt_fast,
                      ryx_enc_oaes_decrypt_fast, ryx_enc_oaes_calc_encode_size, ryx_enc_oaes_calc_decode_size,
                      ryx_enc_oaes_key_new, ryx_enc_oaes_key_generate, ryx_enc_oaes_key_delete);
    row->blob.refused = 1;
}

void ryx_enc_oaes_key_new(ryx_enc_key_t *key)
{
    key->type = RYX_ENC_KEY_TYPE_OAES;
    ryx_sym::set_operations(key);
    // Zeroed memory makes key_size 0, the mark for "no key yet" that s_ctx tests. If allocation
    // fails, the key has its type and operations but gains no context.
    oaes_ctx *ctx = (oaes_ctx *)calloc(1, sizeof(oaes_ctx));
    if (!ctx) {
        ryx_log_alloc_error();
        return;
    }
    ctx->options = c_option_cbc;
    key->inheritor = ctx;
    key->inheritor_size = sizeof(oaes_ctx);
}

// Needs the context from key_new. The kex bytes are used directly as the AES key, without the
// sponge derivation of the other types, and bytes beyond key_size are ignored. The checks come
// before the copy, so a refused call leaves an earlier key in place.
int ryx_enc_oaes_key_generate(ryx_enc_key_t *key, const void *kex, size_t kex_size, const void *seed,
                              size_t seed_size, size_t key_size)
{
    if (!key)
        return -1;
    key->last_used_time = (int32_t)time(nullptr);
    if (!key->inheritor || key->inheritor_size != sizeof(oaes_ctx)) {
        log_it(RYX_LOG_ERROR, "OAES ctx can't be NULL");
        return -1;
    }
    if (!kex || kex_size < key_size) {
        log_it(RYX_LOG_ERROR, "kex_size can't be less than key_size");
        return -1;
    }
    if (key_size != 16 && key_size != 24 && key_size != 32) {
        log_it(RYX_LOG_ERROR, "Error generate key");
        return -1;
    }
    oaes_ctx *ctx = (oaes_ctx *)key->inheritor;
    memcpy(ctx->key, kex, key_size);
    ctx->key_size = (uint32_t)key_size;
    if (seed && seed_size >= sizeof(ctx->iv))
        memcpy(ctx->iv, seed, sizeof(ctx->iv));
    else
        memset(ctx->iv, 0, sizeof(ctx->iv));
    return 0;
}

void ryx_enc_oaes_key_delete(ryx_enc_key_t *key)
{
    if (!key)
        return;
    ryx_enc_free_secret(key->inheritor, key->inheritor_size);
    // With the pointer and size cleared, s_ctx refuses the key, and key_new must run again before
    // another generation.
    key->inheritor = nullptr;
    key->inheritor_size = 0;
}

size_t ryx_enc_oaes_calc_encode_size(size_t n)
{
    // The largest addition is 47, for n % 16 == 1, so this bound rules out wraparound; 0 reports a
    // text that is too long.
    if (n > SIZE_MAX - 48)
        return 0;
    // For n = 20 this is 20 + 48 - 4 = 64: 32 bytes of overhead and two blocks. For n = 32 it is
    // also 64, as no padding block is added.
    return n % 16 ? n + 48 - n % 16 : n + RYX_OAES_OVERHEAD;
}

size_t ryx_enc_oaes_calc_decode_size(size_t n)
{
    // An upper bound, since padding is known only after decryption: a 64-byte message gives 32
    // even if its text has 20 bytes.
    return n < RYX_OAES_OVERHEAD ? 0 : n - RYX_OAES_OVERHEAD;
}

size_t ryx_enc_oaes_encrypt_fast(ryx_enc_key_t *key, const void *in, size_t n, void *out, size_t capacity)
{
    oaes_ctx *ctx = s_ctx(key);
    const size_t s = ryx_enc_oaes_calc_encode_size(n);
    if (!ctx || (!in && n) || !out || !s || capacity < s)
        return 0;
    uint8_t *dst = (uint8_t *)out;
    // The output is written before the input is read, so the text must not overlap it. Zeroing
    // also sets the reserved header bytes.
    memset(dst, 0, RYX_OAES_HEADER);
    memcpy(dst, "OAES", 4);
    dst[4] = 1;
    dst[5] = 2;
    memcpy(dst + 6, &ctx->options, 2);
    // For n = 20, pad is 12 and whole is 16: one block comes straight from the input, and the last
    // block holds 4 text bytes followed by 01 to 0c.
    const size_t pad = n % 16 ? 16 - n % 16 : 0;
    dst[8] = pad ? 1 : 0;
    uint8_t *iv = dst + RYX_OAES_HEADER;
    if (randombytes(iv, 16) != 0) {
        log_it(RYX_LOG_ERROR, "failed to get 16 bytes iv oaes");
        return 0;
    }
    uint8_t *body = iv + 16;
    const size_t whole = n - n % 16;
    if (whole && s_cbc(ctx, iv, (const uint8_t *)in, body, whole, 1) != 0)
        return 0;
    if (pad) {
        // The padded block is built locally because the input is const and ends after n bytes.
        uint8_t last[16];
        memcpy(last, (const uint8_t *)in + whole, 16 - pad);
        for (size_t i = 0; i < pad; i++)
            last[16 - pad + i] = (uint8_t)(i + 1);
        // Using the previous ciphertext block as the vector makes the two s_cbc calls equal to one
        // continuous CBC run. A text shorter than 16 bytes has no such block, so it chains from
        // the message vector.
        const uint8_t *chain = whole ? body + whole - 16 : iv;
        const int ret = s_cbc(ctx, chain, last, body + whole, 16, 1);
        OPENSSL_cleanse(last, sizeof(last));
        if (ret != 0)
            return 0;
    }
    return s;
}

size_t ryx_enc_oaes_decrypt_fast(ryx_enc_key_t *key, const void *in, size_t n, void *out, size_t capacity)
{
    oaes_ctx *ctx = s_ctx(key);
    if (!ctx || !in || !out)
        return 0;
    const uint8_t *src = (const uint8_t *)in;
    // The length is checked before the header is read. Capacity must cover the padded text,
    // because decryption writes the padding to the output too: a 64-byte message needs 32 bytes
    // even if 20 are returned.
    if (n < RYX_OAES_OVERHEAD || (n - RYX_OAES_OVERHEAD) % 16 || capacity < n - RYX_OAES_OVERHEAD) {
        log_it(RYX_LOG_ERROR, "OAES message of %zu bytes refused", n);
        return 0;
    }
    uint16_t options;
    memcpy(&options, src + 6, 2);
    if (memcmp(src, "OAES", 4) != 0 || src[4] != 1 || src[5] != 2 || options != c_option_cbc || src[8] > 1) {
        log_it(RYX_LOG_ERROR, "OAES header refused");
        return 0;
    }
    const size_t m = n - RYX_OAES_OVERHEAD;
    uint8_t *dst = (uint8_t *)out;
    if (m && s_cbc(ctx, src + RYX_OAES_HEADER, src + RYX_OAES_OVERHEAD, dst, m, 0) != 0)
        return 0;
    if (!src[8])
        return m;
    /* Padded: the last k bytes are 01 02 .. k with k in 1..15. */
    const size_t k = m ? dst[m - 1] : 0;
    // A padded flag on a message without blocks gives k = 0 and is refused. Otherwise m is at
    // least 16, so k below 16 keeps m - k from wrapping. With m = 32 and k = 12, bytes 20 to 31
    // must read 1 to 12, and 20 is returned.
    bool ok = k >= 1 && k < 16;
    for (size_t i = 0; ok && i < k; i++)
        ok = dst[m - k + i] == i + 1;
    if (!ok) {
        log_it(RYX_LOG_ERROR, "OAES padding refused");
        // The text has already been written to the caller's buffer, so it is wiped before the
        // refusal.
        OPENSSL_cleanse(dst, m);
        return 0;
    }
    return m - k;
}

static size_t s_allocating(ryx_enc_key_t *key, const void *in, size_t n, void **out, size_t room,
                           size_t (*op)(ryx_enc_key_t *, const void *, size_t, void *, size_t))
{
    if (!out)
        return 0;
    *out = nullptr;
    // Zero room means an oversized text when encrypting, or a message of at most 32 bytes when
    // decrypting. An empty text can still be encrypted, as it needs 32 bytes.
    if (!room)
        return 0;
    return ryx_sym::with_buffer(LOG_TAG, room, out, [&](void *buf, size_t cap) { return op(key, in, n, buf, cap); });
}

size_t ryx_enc_oaes_encrypt(ryx_enc_key_t *key, const void *in, size_t n, void **out)
{
    return s_allocating(key, in, n, out, ryx_enc_oaes_calc_encode_size(n), ryx_enc_oaes_encrypt_fast);
}

size_t ryx_enc_oaes_decrypt(ryx_enc_key_t *key, const void *in, size_t n, void **out)
{
    return s_allocating(key, in, n, out, ryx_enc_oaes_calc_decode_size(n), ryx_enc_oaes_decrypt_fast);
}

} // extern "C"
