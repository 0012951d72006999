/* Certificates: the table by name, the folders, signing, keys and metadata. */
#include "cert/ryx_cert.h"

#include "cert/ryx_cert_file.h"
#include "multisign/ryx_enc_multisign.h"
#include "ryx_common.h"
#include "ryx_common_utils.h"
#include "ryx_config.h"
#include "ryx_file_utils.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <utarray.h>
#include <uthash.h>
#include <vector>

// Keeps certificates in one process-wide hash table by name and finds them there, by path or in
// the registered folders. Start-up reads the configured folders and loads their certificate files,
// lookups load further files on demand, and shutdown frees table and folders together.
// Certificates handed out by lookups stay the table's property, while freshly generated ones
// belong to the caller until added. Signing, key and metadata calls work on a certificate's own
// fields and leave the table alone. Table and folder list are shared without a lock, so one thread
// must do the managing.
#define LOG_TAG "ryx_cert"

namespace {

// Table node, allocated apart from the certificate it points to. Removing a node therefore does
// not free the certificate; ryx_cert_delete and ryx_cert_deinit do both.
struct s_cert_entry {
    // Own copy of the certificate's name, used as the hash key. Lookups from a certificate start
    // from cert->name, so that name must not change while the certificate is in the table, or its
    // node is no longer found.
    char name[RYX_CERT_ITEM_NAME_MAX];
    ryx_cert_t *cert;
    UT_hash_handle hh;
};

// Head of the uthash table; null is the valid empty table, so no set-up is needed before the first
// add.
s_cert_entry *s_certs = nullptr;
// Folder paths in the order they were added, which is also the search order. Null until
// ryx_cert_init or the first ryx_cert_add_folder.
UT_array *s_folders = nullptr;

const char c_rcert_ext[] = ".rcert";

s_cert_entry *s_entry_by_name(const char *name)
{
    s_cert_entry *entry = nullptr;
    // HASH_FIND_STR takes the length of the name, so a null name has to be stopped here; it simply
    // finds nothing.
    if (name)
        HASH_FIND_STR(s_certs, name, entry);
    return entry;
}

/* "<folder>/<name>.rcert" into out (RYX_CERT_PATH_MAX bytes): false when it does not fit. */
bool s_cert_path(char *out, const char *folder, const char *name)
{
    if (!folder || !name)
        return false;
    const int n = snprintf(out, RYX_CERT_PATH_MAX, "%s/%s%s", folder, name, c_rcert_ext);
    // snprintf answers the length the whole path would need, not what it wrote. A result of 1023
    // still fits with its terminator; 1024 or more means the path was cut and must not be used.
    return n > 0 && n < RYX_CERT_PATH_MAX;
}

/* The same for a name that becomes a file name: refused unless it is file-safe. */
bool s_safe_cert_path(char *out, const char *folder, const char *name)
{
    if (!ryx_cert_name_is_file_safe(name)) {
        log_it(RYX_LOG_ERROR, "Certificate name \"%.39s\" can't be used as a file name", name ? name : "(null)");
        return false;
    }
    return s_cert_path(out, folder, name);
}

// Compares serialised keys, since the in-memory records hold pointers that differ between two
// loads of one key. Differing types, a missing public key or a failed serialisation all count as
// not the same.
bool s_same_public_key(ryx_enc_key_t *a, ryx_enc_key_t *b)
{
    if (!a || !b || a->type != b->type || !a->public_key || !b->public_key)
        return false;
    size_t na = 0, nb = 0;
    uint8_t *pa = ryx_enc_key_serialize_pub_key(a, &na);
    uint8_t *pb = ryx_enc_key_serialize_pub_key(b, &nb);
    const bool same = pa && pb && na == nb && memcmp(pa, pb, na) == 0;
    free(pa);
    free(pb);
    return same;
}

/* A loaded certificate the table did not take (its name is taken) is the caller's; these
 * callers hand out only the table's certificates: the table's one when it has the same
 * public key (the same certificate loaded again), else none. */
ryx_cert_t *s_keep_if_in_table(ryx_cert_t *cert)
{
    if (!cert || ryx_cert_is_in_table(cert))
        return cert;
    s_cert_entry *entry = s_entry_by_name(cert->name);
    ryx_cert_t *kept = entry && s_same_public_key(entry->cert->enc_key, cert->enc_key) ? entry->cert : nullptr;
    // Safe for the table's certificate of the same name: ryx_cert_delete removes a node just when
    // it points to the very certificate being deleted.
    ryx_cert_delete(cert);
    return kept;
}

// Quiet variant for the folder search, where a file missing from one folder is normal and deserves
// no error line.
ryx_cert_t *s_load_path(const char *path)
{
    return ryx_file_test(path) ? s_keep_if_in_table(ryx_cert_file_load(path)) : nullptr;
}

/* Whether the path names a regular file; an error line when it does not. */
bool s_file_exists_or_log(const char *path)
{
    if (ryx_file_test(path))
        return true;
    log_it(RYX_LOG_ERROR, "File %s does not exist", path);
    return false;
}

/* The item of the key when it has the requested type (debug line otherwise). */
ryx_cert_metadata_t *s_meta_typed(ryx_cert_t *cert, const char *key, ryx_cert_metadata_type_t type)
{
    ryx_cert_metadata_t *item = ryx_cert_get_meta(cert, key);
    if (!item)
        return nullptr;
    if (item->type != type) {
        log_it(RYX_LOG_DEBUG, "Requested and actual metadata types are not equal");
        return nullptr;
    }
    return item;
}

/* The first (at most 4) value bytes, little-endian. */
uint32_t s_le_u32(const ryx_cert_metadata_t *item)
{
    uint32_t value = 0;
    // Reads byte by byte, so neither the host's byte order nor the alignment of the value matters;
    // it follows a one-byte field. Bytes 01 02 give 0x0201, that is 513, and an empty value gives
    // 0.
    for (uint32_t i = 0; i < item->length && i < 4; i++)
        value |= (uint32_t)item->value[i] << (8 * i);
    return value;
}

/* 32-bit value of an int, time or period item: -1 when missing; the stored bytes
 * (little-endian, at most 4) when its length is not 4. */
int s_meta_u32(ryx_cert_t *cert, const char *key, ryx_cert_metadata_type_t type)
{
    ryx_cert_metadata_t *item = s_meta_typed(cert, key, type);
    if (!item)
        return -1;
    if (item->length != 4)
        log_it(RYX_LOG_DEBUG, "Metadata field corrupted");
    // A stored FF FF FF FF also comes out as -1, the answer for a missing item; ryx_cert_get_meta
    // tells the two apart.
    return (int)s_le_u32(item);
}

// The string has one character more than the 2 * n digits while ryx_bin2hex fills it, and the
// resize drops it again: 3 bytes end as 6 characters.
std::string s_hex(const uint8_t *bytes, size_t n)
{
    std::string out(2 * n + 1, '\0');
    ryx_bin2hex(&out[0], bytes, n);
    out.resize(2 * n);
    return out;
}

// Appends one dump line: key, type number, length and value, separated by tabs. An integer item
// "ttl" of 4 bytes holding 300 becomes "ttl", 2, 4, 300.
void s_append_item(std::string &text, const ryx_cert_metadata_t *item)
{
    char head[128];
    snprintf(head, sizeof(head), "\t%u\t%u\t", (unsigned)item->type, (unsigned)item->length);
    text += item->key;
    text += head;
    switch (item->type) {
    case RYX_CERT_META_STRING:
        // Stored strings carry no terminator of their own, so the length bounds the scan; text
        // after an embedded zero byte is not shown.
        text.append((const char *)item->value, strnlen((const char *)item->value, item->length));
        break;
    case RYX_CERT_META_BOOL:
        text += std::to_string(item->length ? (unsigned)item->value[0] : 0u);
        break;
    case RYX_CERT_META_INT:
        text += std::to_string(s_le_u32(item));
        break;
    default:
        // Times, periods, signatures and custom values are shown as raw bytes in hex, in stored
        // order.
        text += s_hex(item->value, item->length);
    }
    text += '\n';
}

bool s_is_blank(char c)
{
    // isspace is undefined for negative values other than EOF, which a plain char above 127 may
    // be; the cast prevents that.
    return isspace((unsigned char)c) != 0;
}

/* The comma-separated pieces of the text, trimmed, empty ones left out. */
std::vector<std::string> s_pieces(const char *text)
{
    std::vector<std::string> out;
    const char *p = text;
    // A null text gives no pieces. For " a , ,b" the result is "a" and "b": the middle piece trims
    // down to nothing and is dropped.
    while (p && *p) {
        const char *end = strchr(p, ',');
        const char *stop = end ? end : p + strlen(p);
        const char *a = p, *b = stop;
        while (a < b && s_is_blank(*a))
            a++;
        while (b > a && s_is_blank(b[-1]))
            b--;
        if (b > a)
            out.emplace_back(a, b);
        // After the last piece p rests on the terminator, which ends the loop; a trailing comma
        // leads to the same place.
        p = end ? end + 1 : stop;
    }
    return out;
}

} // namespace

extern "C" {

// The scan stops after 40 bytes, and the searches run only if a terminator was found within them.
// A name like "a.b" passes, while "a..b" is refused although it has no separator.
bool ryx_cert_name_is_file_safe(const char *name)
{
    if (!name)
        return false;
    const size_t n = strnlen(name, RYX_CERT_ITEM_NAME_MAX);
    return n > 0 && n < RYX_CERT_ITEM_NAME_MAX && !strchr(name, '/') && !strchr(name, '\\') && !strstr(name, "..");
}

// Compares the pointer, not just the name: another certificate of the same name may hold the place
// in the table. Callers use this to learn whether a certificate is theirs to free.
bool ryx_cert_is_in_table(const ryx_cert_t *cert)
{
    const s_cert_entry *entry = cert ? s_entry_by_name(cert->name) : nullptr;
    return entry && entry->cert == cert;
}

// Makes an empty certificate outside the table, owned by the caller. A null name leaves the name
// empty.
ryx_cert_t *ryx_cert_new(const char *name)
{
    ryx_cert_t *cert = (ryx_cert_t *)calloc(1, sizeof(ryx_cert_t));
    if (!cert) {
        ryx_log_alloc_error();
        return nullptr;
    }
    if (name)
        strncpy(cert->name, name, RYX_CERT_ITEM_NAME_MAX - 1);
    return cert;
}

// The new certificate takes over the key and is not in the table. If the certificate can't be
// allocated, the key is deleted here, as nobody else holds it.
ryx_cert_t *ryx_cert_generate_mem_with_seed(const char *name, ryx_enc_key_type key_type, const void *seed,
                                            size_t seed_size)
{
    ryx_enc_key_t *key = ryx_enc_key_new_generate(key_type, nullptr, 0, seed, seed_size, 0);
    if (!key) {
        log_it(RYX_LOG_ERROR, "Can't generate key in memory!");
        return nullptr;
    }
    ryx_cert_t *cert = ryx_cert_new(name);
    if (!cert) {
        ryx_enc_key_delete(key);
        return nullptr;
    }
    cert->enc_key = key;
    if (seed && seed_size) {
        /* The seed's own hash would be the internal seed of some schemes: show the key's. */
        uint8_t hash[32];
        if (ryx_enc_key_get_pkey_hash(key, hash) == 0)
            log_it(RYX_LOG_DEBUG, "Certificate generated with seed, public key hash 0x%s",
                   s_hex(hash, sizeof(hash)).c_str());
    }
    return cert;
}

ryx_cert_t *ryx_cert_generate_mem(const char *name, ryx_enc_key_type key_type)
{
    return ryx_cert_generate_mem_with_seed(name, key_type, nullptr, 0);
}

// On success the table keeps the pointer itself and ryx_cert_deinit will free it. On any failure
// the certificate stays with the caller.
int ryx_cert_add(ryx_cert_t *cert)
{
    if (!cert) {
        ryx_log_sanity_error();
        return -1;
    }
    if (s_entry_by_name(cert->name)) {
        log_it(RYX_LOG_WARNING, "Certificate with name %s already present in memory", cert->name);
        return -2;
    }
    s_cert_entry *entry = (s_cert_entry *)calloc(1, sizeof(s_cert_entry));
    if (!entry) {
        ryx_log_alloc_error();
        return -3;
    }
    memcpy(entry->name, cert->name, sizeof(entry->name));
    entry->name[RYX_CERT_ITEM_NAME_MAX - 1] = '\0';
    entry->cert = cert;
    // The hash keeps a pointer to entry->name, so the name has to be filled in before this and
    // stay put until the node is removed.
    HASH_ADD_STR(s_certs, name, entry);
    return 0;
}

ryx_cert_t *ryx_cert_generate(const char *name, const char *path, ryx_enc_key_type key_type)
{
    ryx_cert_t *cert = ryx_cert_generate_mem(name, key_type);
    if (!cert) {
        log_it(RYX_LOG_ERROR, "Can't generate certificat in memory!");
        return nullptr;
    }
    // Added before it is saved, so a name already taken fails without writing to the path.
    if (ryx_cert_add(cert) != 0) {
        ryx_cert_delete(cert);
        return nullptr;
    }
    if (ryx_cert_file_save(cert, path) != 0) {
        log_it(RYX_LOG_ERROR, "Can't save certificate to the file!");
        // The certificate is in the table by now; ryx_cert_delete takes its node out as well.
        ryx_cert_delete(cert);
        return nullptr;
    }
    return cert;
}

// Tries three places in turn: the text as a path if it has a separator, the table, then the
// folders in the order added. The result belongs to the table, so callers must not free it on
// their own account.
ryx_cert_t *ryx_cert_find_by_name(const char *name)
{
    if (!name)
        return nullptr;
    /* The caller's text stays as it is: folder separators are turned in a copy. */
    std::string wanted(name);
    for (char &c : wanted)
        if (c == '\\')
            c = '/';
    ryx_cert_t *cert = nullptr;
    if (wanted.find('/') != std::string::npos) {
        std::string path = wanted;
        // "certs\node" has become "certs/node" and now turns into "certs/node.rcert"; a text that
        // already contains the extension is left alone.
        if (path.find(c_rcert_ext) == std::string::npos)
            path += c_rcert_ext;
        if (path.size() < RYX_CERT_PATH_MAX)
            cert = s_keep_if_in_table(ryx_cert_file_load(path.c_str()));
    }
    if (!cert) {
        s_cert_entry *entry = s_entry_by_name(wanted.c_str());
        cert = entry ? entry->cert : nullptr;
    }
    // Names with a separator or ".." never reach the folder search, so it can't leave the
    // registered folders by way of the name. The first folder that yields a certificate wins.
    if (!cert && s_folders && ryx_cert_name_is_file_safe(wanted.c_str())) {
        for (char **folder = (char **)utarray_front(s_folders); folder && !cert;
             folder = (char **)utarray_next(s_folders, folder)) {
            char path[RYX_CERT_PATH_MAX];
            if (s_cert_path(path, *folder, wanted.c_str()))
                cert = s_load_path(path);
        }
    }
    if (!cert)
        log_it(RYX_LOG_DEBUG, "Can't load cert '%s'", wanted.c_str());
    return cert;
}

ryx_list *ryx_cert_get_all_mem(void)
{
    ryx_list *list = nullptr;
    // Follows uthash's insertion-order links. The list borrows the certificates: free the list,
    // not its data.
    for (s_cert_entry *entry = s_certs; entry; entry = (s_cert_entry *)entry->hh.next)
        list = ryx_list_append(list, entry->cert);
    return list;
}

void ryx_cert_delete(ryx_cert_t *cert)
{
    if (!cert)
        return;
    // Must come first, while cert->name can still be read. Without the pointer check, deleting a
    // duplicate would drop the node of the certificate that is really in the table.
    s_cert_entry *entry = s_entry_by_name(cert->name);
    if (entry && entry->cert == cert) {
        HASH_DEL(s_certs, entry);
        free(entry);
    }
    if (cert->enc_key)
        ryx_enc_key_delete(cert->enc_key);
    cert->metadata = ryx_binary_tree_clear(cert->metadata);
    ryx_list_free_full(cert->signs, nullptr);
    free(cert);
}

// Resolves the name as ryx_cert_find_by_name does, so paths work too. It frees the certificate in
// memory; ryx_cert_delete_file is the call that removes a file.
void ryx_cert_delete_by_name(const char *name)
{
    ryx_cert_t *cert = ryx_cert_find_by_name(name);
    if (!cert) {
        log_it(RYX_LOG_WARNING, "Can't find \"%s\" certificate to delete it", name ? name : "(null)");
        return;
    }
    ryx_cert_delete(cert);
}

size_t ryx_cert_parse_str_list(const char *text, ryx_cert_t ***certs, size_t *count)
{
    // Both results are cleared before any check, so a caller sees no array and a count of 0 after
    // every failure.
    if (certs)
        *certs = nullptr;
    if (count)
        *count = 0;
    if (!certs || !count) {
        ryx_log_sanity_error();
        return 0;
    }
    const std::vector<std::string> pieces = s_pieces(text);
    ryx_cert_t **array = pieces.empty() ? nullptr : (ryx_cert_t **)calloc(pieces.size(), sizeof(ryx_cert_t *));
    if (!array) {
        log_it(RYX_LOG_ERROR, "Memory allocation error in %s, line %d", __func__, __LINE__);
        return 0;
    }
    size_t total = 0;
    for (size_t i = 0; i < pieces.size(); i++) {
        // All or nothing: one unknown name discards the whole array. The certificates found so far
        // remain the table's, so freeing the array is enough.
        if (!(array[i] = ryx_cert_find_by_name(pieces[i].c_str()))) {
            log_it(RYX_LOG_WARNING, "Can't load cert %s", pieces[i].c_str());
            free(array);
            return 0;
        }
        total += ryx_cert_sign_output_size(array[i]);
    }
    *certs = array;
    *count = pieces.size();
    return total;
}

ryx_enc_key_t *ryx_cert_get_keys_from_certs(ryx_cert_t **certs, size_t count, size_t start)
{
    // With a count of 1 this forces start to 0, which is why the branch below can use the first
    // certificate.
    if (!certs || !count || !certs[0] || start >= count) {
        ryx_log_sanity_error();
        return nullptr;
    }
    if (count == 1)
        return ryx_enc_key_dup(certs[0]->enc_key);
    std::vector<ryx_enc_key_t *> keys;
    for (size_t i = start; i < count; i++) {
        if (!certs[i]) {
            log_it(RYX_LOG_WARNING, "Certs with NULL value");
            continue;
        }
        ryx_enc_key_t *key = certs[i]->enc_key ? ryx_enc_key_dup(certs[i]->enc_key) : nullptr;
        // Up to 255 keys can be merged; a 256th, or a certificate whose key is missing or can't be
        // copied, fails the whole call. Null certificates are merely skipped. The copies made so
        // far are released before returning.
        if (!key || keys.size() == UINT8_MAX) {
            if (key)
                ryx_enc_key_delete(key);
            for (ryx_enc_key_t *k : keys)
                ryx_enc_key_delete(k);
            ryx_log_sanity_error();
            return nullptr;
        }
        keys.push_back(key);
    }
    return keys.empty() ? nullptr : ryx_enc_merge_keys_to_multisign_key(keys.data(), keys.size());
}

// Needs the private key, so a certificate holding just a public key is refused, as is empty data.
// The caller owns the new signature.
ryx_sign_t *ryx_cert_sign_with_hash_type(ryx_cert_t *cert, const void *data, size_t data_size, uint32_t hash_type)
{
    if (!cert || !cert->enc_key || !cert->enc_key->private_key || !data || !data_size) {
        ryx_log_sanity_error();
        return nullptr;
    }
    ryx_sign_t *sign = ryx_sign_create_with_hash_type(cert->enc_key, data, data_size, hash_type);
    if (!sign) {
        log_it(RYX_LOG_ERROR, "ryx_sign_create return NULL");
        return nullptr;
    }
    log_it(RYX_LOG_INFO, "Sign sizes: %d %d", (int)sign->header.sign_size, (int)sign->header.sign_pkey_size);
    return sign;
}

size_t ryx_cert_sign_output_size(ryx_cert_t *cert)
{
    return cert && cert->enc_key ? ryx_sign_create_output_unserialized_calc_size(cert->enc_key) : 0;
}

int ryx_cert_sign_output(ryx_cert_t *cert, const void *data, size_t data_size, void *output, size_t *output_size)
{
    return ryx_sign_create_output(cert ? cert->enc_key : nullptr, data, data_size, output, output_size);
}

int ryx_cert_add_cert_sign(ryx_cert_t *cert, ryx_cert_t *signer)
{
    if (!cert || !signer) {
        ryx_log_sanity_error();
        return -1;
    }
    // The certificate being signed needs just a public key; the signer's private key is checked in
    // ryx_cert_sign_with_hash_type.
    if (!cert->enc_key || !cert->enc_key->public_key || !cert->enc_key->public_key_size) {
        log_it(RYX_LOG_ERROR, "No public key in cert \"%s\" that we are trying to sign with \"%s\"", cert->name,
               signer->name);
        return -1;
    }
    /* The serialised form is what is signed: the in-memory record holds pointers. */
    size_t pub_size = 0;
    uint8_t *pub = ryx_enc_key_serialize_pub_key(cert->enc_key, &pub_size);
    ryx_sign_t *sign =
        pub && pub_size ? ryx_cert_sign_with_hash_type(signer, pub, pub_size, RYX_SIGN_HASH_TYPE_DEFAULT) : nullptr;
    free(pub);
    if (!sign)
        return -1;
    ryx_list *signs = ryx_list_append(cert->signs, sign);
    // The append reports no error, so the lengths reveal it: going from 2 to 3 is success, still 2
    // means no node was added. The signature is then freed and cert->signs stays as it was.
    if (ryx_list_length(signs) == ryx_list_length(cert->signs)) {
        ryx_log_alloc_error();
        free(sign);
        return -1;
    }
    cert->signs = signs;
    return 0;
}

size_t ryx_cert_count_cert_sign(ryx_cert_t *cert)
{
    return cert ? (size_t)ryx_list_length(cert->signs) : 0;
}

ryx_pkey_t *ryx_cert_to_pkey(ryx_cert_t *cert)
{
    return ryx_pkey_from_enc_key(cert ? cert->enc_key : nullptr);
}

char *ryx_cert_get_pkey_str(ryx_cert_t *cert, const char *format)
{
    ryx_pkey_t *pkey = ryx_cert_to_pkey(cert);
    if (!pkey)
        return nullptr;
    char *text = ryx_pkey_to_str(pkey, format);
    free(pkey);
    return text;
}

// Writes 32 bytes to out, which the caller must provide.
int ryx_cert_get_pkey_hash(ryx_cert_t *cert, uint8_t out[32])
{
    if (!cert || !cert->enc_key || !cert->enc_key->public_key || !cert->enc_key->public_key_size || !out) {
        ryx_log_sanity_error();
        return -1;
    }
    return ryx_enc_key_get_pkey_hash(cert->enc_key, out);
}

int ryx_cert_compare_with_sign(ryx_cert_t *cert, const ryx_sign_t *sign, size_t sign_size)
{
    // The container is checked against sign_size before its header or key bytes are read. A result
    // of 0 means the embedded key matches; no message is passed in, so it doesn't say that the
    // signature fits one.
    if (!cert || !cert->enc_key || !sign || ryx_sign_check(sign, sign_size) != 0) {
        ryx_log_sanity_error();
        return -4;
    }
    const ryx_sign_hdr_t header = sign->header;
    if (header.type != ryx_sign_type_from_key_type(cert->enc_key->type))
        return -3;
    size_t pub_size = 0;
    uint8_t *pub = ryx_enc_key_serialize_pub_key(cert->enc_key, &pub_size);
    int ret = -2;
    // The public key comes first in pkey_n_sign, so comparing pub_size bytes leaves the signature
    // out. -2 also covers a key that can't be serialised.
    if (pub && pub_size == header.sign_pkey_size)
        ret = memcmp(pub, sign->pkey_n_sign, pub_size);
    free(pub);
    return ret;
}

const char *ryx_cert_get_str_recommended_sign(void)
{
    return "sig_dil\nsig_falcon\nsig_sphincs\n";
}

ryx_cert_metadata_t *ryx_cert_new_meta(const char *key, ryx_cert_metadata_type_t type, const void *value,
                                       size_t length)
{
    // The cast makes a negative type huge, so one comparison rejects both ends of the range. A
    // null value is accepted only with length 0.
    if ((unsigned)type > RYX_CERT_META_CUSTOM || !key || (!value && length) || !ryx_fits_u32(length)) {
        log_it(RYX_LOG_WARNING, "Incorrect arguments for ryx_cert_new_meta()");
        return nullptr;
    }
    const size_t key_size = strlen(key) + 1;
    // Added up in 64 bits, so the sum can't wrap where size_t has 32; the SIZE_MAX test then
    // refuses what malloc could not be asked for.
    const uint64_t total = (uint64_t)sizeof(ryx_cert_metadata_t) + length + key_size;
    ryx_cert_metadata_t *item = total <= SIZE_MAX ? (ryx_cert_metadata_t *)malloc((size_t)total) : nullptr;
    if (!item) {
        ryx_log_alloc_error();
        return nullptr;
    }
    item->length = (uint32_t)length;
    item->type = (uint8_t)type;
    if (length)
        memcpy(item->value, value, length);
    // The key text goes right behind the value: for "ttl" with a 4-byte value it starts at value +
    // 4 and takes 4 bytes with its terminator. One free() therefore releases everything, and
    // item->key must not be freed or outlive the item.
    char *key_copy = (char *)item->value + length;
    memcpy(key_copy, key, key_size);
    item->key = key_copy;
    return item;
}

void ryx_cert_add_meta(ryx_cert_t *cert, const char *key, ryx_cert_metadata_type_t type, const void *value,
                       size_t length)
{
    if (!cert) {
        ryx_log_sanity_error();
        return;
    }
    ryx_cert_metadata_t *item = ryx_cert_new_meta(key, type, value, length);
    if (!item) {
        log_it(RYX_LOG_WARNING, "Can't create metadata item");
        return;
    }
    ryx_cert_put_meta(cert, item);
}

bool ryx_cert_put_meta(ryx_cert_t *cert, ryx_cert_metadata_t *item)
{
    /* The tree borrows the key text from the item: an earlier item of the key goes with
     * its node, so no node keeps a freed key. */
    cert->metadata = ryx_binary_tree_delete(cert->metadata, item->key);
    ryx_binary_tree *root = ryx_binary_tree_insert(cert->metadata, item->key, item);
    // The insert is verified by looking the key up again. When it fails, the earlier item of that
    // key is already gone, so the key ends up with no item.
    if (ryx_binary_tree_search(root, item->key) != item) {
        free(item);
        return false;
    }
    cert->metadata = root;
    return true;
}

void ryx_cert_add_meta_scalar(ryx_cert_t *cert, const char *key, ryx_cert_metadata_type_t type, uint64_t value,
                              size_t length)
{
    // These types hold byte sequences, not numbers, and go through ryx_cert_add_meta.
    if (type == RYX_CERT_META_STRING || type == RYX_CERT_META_SIGN || type == RYX_CERT_META_CUSTOM) {
        log_it(RYX_LOG_WARNING, "Incorrect metadata type for ryx_cert_add_meta_scalar()");
        return;
    }
    if (length != 1 && length != 2 && length != 4 && length != 8) {
        ryx_log_sanity_error();
        return;
    }
    uint8_t bytes[8];
    for (size_t i = 0; i < length; i++)
        bytes[i] = (uint8_t)(value >> (8 * i));
    ryx_cert_add_meta(cert, key, type, bytes, length);
}

// The item stays the certificate's; the pointer is good until that key is replaced or the
// certificate is deleted.
ryx_cert_metadata_t *ryx_cert_get_meta(ryx_cert_t *cert, const char *key)
{
    return cert && key ? (ryx_cert_metadata_t *)ryx_binary_tree_search(cert->metadata, key) : nullptr;
}

char *ryx_cert_get_meta_string(ryx_cert_t *cert, const char *key)
{
    ryx_cert_metadata_t *item = s_meta_typed(cert, key, RYX_CERT_META_STRING);
    if (!item)
        return nullptr;
    // The stored value has no terminator, so the copy is one byte longer. The caller frees it.
    char *text = (char *)malloc((size_t)item->length + 1);
    if (!text) {
        ryx_log_alloc_error();
        return nullptr;
    }
    memcpy(text, item->value, item->length);
    text[item->length] = '\0';
    return text;
}

// Answers true for a missing item, one of another type and an empty value; callers that must tell
// these from a stored true should ask ryx_cert_get_meta.
bool ryx_cert_get_meta_bool(ryx_cert_t *cert, const char *key)
{
    ryx_cert_metadata_t *item = s_meta_typed(cert, key, RYX_CERT_META_BOOL);
    if (!item)
        return true;
    if (item->length != 1)
        log_it(RYX_LOG_DEBUG, "Metadata field corrupted");
    return item->length ? item->value[0] != 0 : true;
}

int ryx_cert_get_meta_int(ryx_cert_t *cert, const char *key)
{
    return s_meta_u32(cert, key, RYX_CERT_META_INT);
}

int ryx_cert_get_meta_time(ryx_cert_t *cert, const char *key)
{
    return s_meta_u32(cert, key, RYX_CERT_META_DATETIME);
}

int ryx_cert_get_meta_period(ryx_cert_t *cert, const char *key)
{
    return s_meta_u32(cert, key, RYX_CERT_META_DATETIME_PERIOD);
}

// Points into the stored item, so the caller must neither free the signature nor keep it after the
// item is replaced.
ryx_sign_t *ryx_cert_get_meta_sign(ryx_cert_t *cert, const char *key)
{
    ryx_cert_metadata_t *item = s_meta_typed(cert, key, RYX_CERT_META_SIGN);
    if (!item)
        return nullptr;
    ryx_sign_t *sign = (ryx_sign_t *)item->value;
    // The size is computed from the header, so a value too short to hold one is not passed on.
    // With 100 bytes stored, a header saying 80 is logged but accepted, and one saying 120 gives
    // NULL.
    const uint64_t size = item->length >= RYX_SIGN_HEADER_SIZE ? ryx_sign_get_size(sign) : 0;
    if (size != item->length)
        log_it(RYX_LOG_DEBUG, "Metadata field corrupted");
    /* A container longer than what is stored (or without a whole header) would be read
     * past its end. */
    return size && size <= item->length ? sign : nullptr;
}

// Also lends a pointer into the item. *length is zeroed first, so it is 0 when nothing is found.
void *ryx_cert_get_meta_custom(ryx_cert_t *cert, const char *key, size_t *length)
{
    if (length)
        *length = 0;
    ryx_cert_metadata_t *item = s_meta_typed(cert, key, RYX_CERT_META_CUSTOM);
    if (!item)
        return nullptr;
    if (length)
        *length = item->length;
    return item->value;
}

char *ryx_cert_dump(ryx_cert_t *cert)
{
    if (!cert) {
        ryx_log_sanity_error();
        return nullptr;
    }
    const ryx_enc_key_t *key = cert->enc_key;
    const uint64_t items = ryx_binary_tree_count(cert->metadata);
    char line[256];
    std::string text;
    snprintf(line, sizeof(line), "Certificate name: %s\n", cert->name);
    text += line;
    snprintf(line, sizeof(line), "Signature type: %s\n",
             ryx_sign_type_to_str(key ? ryx_sign_type_from_key_type(key->type) : (ryx_sign_type)RYX_SIGN_TYPE_NULL));
    text += line;
    snprintf(line, sizeof(line), "Private key size: %zu\nPublic key size: %zu\n", key ? key->private_key_size : 0,
             key ? key->public_key_size : 0);
    text += line;
    snprintf(line, sizeof(line), "Metadata section count: %zu\nCertificates signatures chain size: %zu\n",
             (size_t)items, ryx_cert_count_cert_sign(cert));
    text += line;
    if (items) {
        text += "Metadata sections\n";
        ryx_list *list = ryx_binary_tree_inorder_list(cert->metadata);
        for (ryx_list *node = list; node; node = node->next)
            s_append_item(text, (const ryx_cert_metadata_t *)node->data);
        // Frees the list made for this walk; the items still belong to the metadata tree.
        ryx_list_free(list);
    }
    return strdup(text.c_str());
}

// A repeated call rebuilds the folder list but keeps the certificates already in the table.
// Folders that can't be opened don't change the answer of 0.
int ryx_cert_init(void)
{
    if (s_folders)
        utarray_free(s_folders);
    utarray_new(s_folders, &ut_str_icd);
    size_t count = 0;
    char **folders = ryx_config_get_array_str(g_config, "resources", "ca_folders", &count);
    /* The configuration's vector may be a per-thread one: copy before adding folders. */
    std::vector<std::string> paths;
    for (size_t i = 0; folders && i < count; i++)
        if (folders[i])
            paths.emplace_back(folders[i]);
    for (const std::string &path : paths)
        ryx_cert_add_folder(path.c_str());
    return 0;
}

void ryx_cert_deinit(void)
{
    s_cert_entry *entry, *tmp;
    // HASH_ITER remembers the next node in tmp, so the current one may be freed inside the loop.
    HASH_ITER(hh, s_certs, entry, tmp)
    {
        ryx_cert_t *cert = entry->cert;
        // The node goes before its certificate: ryx_cert_delete then finds no entry under that
        // name and doesn't free the node again.
        HASH_DEL(s_certs, entry);
        free(entry);
        ryx_cert_delete(cert);
    }
    s_certs = nullptr;
    if (s_folders) {
        utarray_free(s_folders);
        s_folders = nullptr;
    }
}

void ryx_cert_add_folder(const char *path)
{
    if (!path) {
        ryx_log_sanity_error();
        return;
    }
    if (!s_folders)
        utarray_new(s_folders, &ut_str_icd);
    // The array's string type makes its own copy, so the caller's path may go away. The folder is
    // registered before it is opened and so remains in the search list even if opendir fails.
    utarray_push_back(s_folders, &path);
    // Mode 0700 keeps a newly created folder to its owner.
    ryx_mkdir_with_parents_mode(path, 0700);
    ryx_cert_file_remove_stale_temps(path, nullptr);
    DIR *dir = opendir(path);
    if (!dir) {
        log_it(RYX_LOG_WARNING, "Can't add folder %s to cert manager", path);
        return;
    }
    // sizeof counts the terminator, hence the minus one: 6 characters. "node.rcert" has 10,
    // leaving the stem "node"; a file named just ".rcert" has no stem and is skipped.
    const size_t ext_len = sizeof(c_rcert_ext) - 1;
    while (struct dirent *entry = readdir(dir)) {
        const size_t n = strlen(entry->d_name);
        if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, "..") || n <= ext_len ||
            strcmp(entry->d_name + n - ext_len, c_rcert_ext) != 0)
            continue;
        /* The name comes from the folder itself, so it is not held to the rules for names
         * given by callers. */
        const std::string stem(entry->d_name, n - ext_len);
        char file[RYX_CERT_PATH_MAX];
        ryx_cert_t *cert = nullptr;
        // A certificate that is already in the table with the same key counts as loaded, so adding
        // a folder twice gives no errors for it.
        if (s_cert_path(file, path, stem.c_str()) && s_file_exists_or_log(file))
            cert = s_keep_if_in_table(ryx_cert_file_load(file));
        if (cert)
            log_it(RYX_LOG_DEBUG, "Cert %s loaded", stem.c_str());
        else
            log_it(RYX_LOG_ERROR, "Cert %s not loaded", stem.c_str());
    }
    closedir(dir);
    log_it(RYX_LOG_NOTICE, "Added folder %s", path);
}

// The string belongs to the folder list and is gone after ryx_cert_deinit or another
// ryx_cert_init.
const char *ryx_cert_get_folder(size_t index)
{
    if (!s_folders || index >= utarray_len(s_folders)) {
        log_it(RYX_LOG_ERROR, "No default cert path, check \"ca_folders\" in vorsanthe-node.cfg");
        return nullptr;
    }
    return *(char **)utarray_eltptr(s_folders, index);
}

ryx_cert_t *ryx_cert_add_file(const char *name, const char *folder)
{
    char path[RYX_CERT_PATH_MAX];
    if (!s_safe_cert_path(path, folder, name) || !s_file_exists_or_log(path))
        return nullptr;
    // Returned as loaded, unlike in the lookups: if its name was already taken, the certificate is
    // not in the table and the caller must delete it. ryx_cert_is_in_table tells which case it is.
    return ryx_cert_file_load(path);
}

// Removes the file and leaves a loaded certificate in memory. Answers -1 for an unusable name or
// path, -2 for no such file, else what remove answers.
int ryx_cert_delete_file(const char *name, const char *folder)
{
    char path[RYX_CERT_PATH_MAX];
    if (!s_safe_cert_path(path, folder, name))
        return -1;
    if (!s_file_exists_or_log(path))
        return -2;
    return remove(path);
}

int ryx_cert_save_to_folder(ryx_cert_t *cert, const char *folder)
{
    char path[RYX_CERT_PATH_MAX];
    // The file is named after the certificate, so one whose own name is not file-safe can't be
    // saved this way.
    if (!cert || !s_safe_cert_path(path, folder, cert->name))
        return -1;
    return ryx_cert_file_save(cert, path);
}

} // extern "C"
