/* The ".rcert" file: metadata items, the whole certificate in memory, atomic saving. */
#include "cert/ryx_cert_file.h"

#include "ryx_common.h"
#include "ryx_common_utils.h"
#include "ryx_enc.h"
#include "ryx_file_utils.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Converts a certificate between its in-memory object and one contiguous byte image, and moves
// that image to and from disk. Saving gathers the key blobs and the metadata tree into the image,
// writes it to a locked temporary and renames that over the target. Loading checks all the sizes
// first, then creates the key, fills it from the blobs and reads the metadata last, because the
// inheritor item needs an existing key to land in. The code keeps no state between calls; the lock
// on the temporary is what keeps a running save apart from the removal of stale temporaries.
#define LOG_TAG "ryx_cert_file"

// The header is copied to and from the image with one memcpy, so the struct must have no padding:
// 8 + 4 + 1 + 4 + 8 + 8 + 8 + 4 = 45.
static_assert(sizeof(ryx_cert_file_hdr_t) == RYX_CERT_FILE_HEADER_SIZE, "packed header");
// Integers are copied as raw bytes without swapping, so a big-endian build would produce a
// different layout and is stopped here.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "certificate files are written in host order");

namespace {

/* One item to write: its key, type and value bytes. */
struct s_item_ref {
    // Borrowed, like value: they point into the tree's items, the key's inheritor or a literal, so
    // the certificate must stay unchanged while the references are in use.
    const char *key;
    uint8_t type;
    const void *value;
    uint32_t length;
};

// Must count exactly the bytes s_put_item writes, since the buffer is sized from this sum. Key
// "ab" with a 3-byte value gives 2 + 1 + 4 + 1 + 3 = 11.
uint64_t s_item_size(const s_item_ref &item)
{
    return (uint64_t)strlen(item.key) + 1 + 4 + 1 + item.length;
}

// Returns the position just after the item, so that calls can be chained. It checks no bounds: the
// caller must have added up s_item_size for the same items first.
uint8_t *s_put_item(uint8_t *p, const s_item_ref &item)
{
    const size_t key_size = strlen(item.key) + 1;
    memcpy(p, item.key, key_size);
    p += key_size;
    // After a key of arbitrary length the position may be unaligned, so the length is copied
    // bytewise instead of stored through a pointer.
    memcpy(p, &item.length, 4);
    p += 4;
    *p++ = item.type;
    // memcpy needs valid pointers even for zero bytes, so an item without a value skips the copy.
    if (item.length)
        memcpy(p, item.value, item.length);
    return p + item.length;
}

/* The items in key order; the inheritor goes first among keys that sort equal. */
std::vector<s_item_ref> s_items(ryx_cert_t *cert, bool with_inheritor)
{
    std::vector<s_item_ref> items;
    ryx_list *list = ryx_binary_tree_inorder_list(cert->metadata);
    for (ryx_list *node = list; node; node = node->next) {
        const ryx_cert_metadata_t *m = (const ryx_cert_metadata_t *)node->data;
        items.push_back({m->key, m->type, m->value, m->length});
    }
    // The collected pointers are used after this call, so it must release the list nodes only and
    // leave the tree's items alone.
    ryx_list_free(list);
    const ryx_enc_key_t *key = cert->enc_key;
    // The item's length field has 32 bits, so the size is checked before the cast below narrows
    // it.
    if (with_inheritor && key && key->inheritor && key->inheritor_size && ryx_fits_u32(key->inheritor_size)) {
        const s_item_ref inheritor = {RYX_CERT_INHERITOR_KEY, RYX_CERT_META_CUSTOM, key->inheritor,
                                      (uint32_t)key->inheritor_size};
        // The strict comparison stops at the first key that is not smaller. With "a", "inheritor"
        // and "z" in the tree the new item lands at index 1, before its namesake. Loading honours
        // the first inheritor record, so the key's own value wins over a metadata item of the same
        // name.
        auto at = items.begin();
        while (at != items.end() && strcmp(at->key, RYX_CERT_INHERITOR_KEY) < 0)
            ++at;
        items.insert(at, inheritor);
    }
    return items;
}

// Works in two passes over the same vector, one to add up the size and one to write. A null result
// comes with *length at 0.
uint8_t *s_serialize_meta(ryx_cert_t *cert, bool with_inheritor, size_t *length)
{
    *length = 0;
    const std::vector<s_item_ref> items = s_items(cert, with_inheritor);
    if (items.empty())
        return nullptr;
    uint64_t total = 0;
    for (const s_item_ref &item : items)
        total += s_item_size(item);
    // Where size_t has 32 bits, this test keeps the cast from cutting the total down to a buffer
    // that is too small.
    uint8_t *buffer = total <= SIZE_MAX ? (uint8_t *)malloc((size_t)total) : nullptr;
    if (!buffer) {
        log_it(RYX_LOG_CRITICAL, "Insufficient memory");
        return nullptr;
    }
    uint8_t *p = buffer;
    for (const s_item_ref &item : items)
        p = s_put_item(p, item);
    *length = (size_t)total;
    return buffer;
}

/* Insertion order that gives a balanced tree from items sorted by key. */
void s_balanced_order(size_t lo, size_t hi, std::vector<size_t> &out)
{
    // Both bounds are inclusive. Each middle is emitted before its halves, so parents are inserted
    // ahead of children: 0..6 gives 4, 2, 1, 0, 3, 6, 5.
    if (lo == hi) {
        out.push_back(lo);
        return;
    }
    // With lo < hi this lies in lo + 1..hi, so the left part is never empty and m - 1 cannot wrap.
    // The right part can be empty, as for 0..1 where m is 1, hence the test before the second
    // call.
    const size_t m = (lo + hi) / 2 + 1;
    out.push_back(m);
    s_balanced_order(lo, m - 1, out);
    if (m < hi)
        s_balanced_order(m + 1, hi, out);
}

/* Whether the key type takes an inheritor of this size. */
bool s_inheritor_allowed(const ryx_enc_key_t *key, uint64_t size)
{
    // A type without a row is given RYX_ENC_BLOB_NONE as its rule and goes through the same
    // comparison. A rule of 0 accepts every size, any other value only an exact match.
    const ryx_enc_key_callbacks *row = ryx_enc_key_row(key->type);
    const uint64_t rule = row ? row->blob.inheritor_size : RYX_ENC_BLOB_NONE;
    return rule == 0 || rule == size;
}

// Stores a private copy of the bytes, so the caller may free its buffer afterwards.
int s_set_inheritor(ryx_enc_key_t *key, const uint8_t *value, uint32_t length)
{
    if (!s_inheritor_allowed(key, length)) {
        log_it(RYX_LOG_ERROR, "Wrong inheritor size %u for %s enc key", (unsigned)length,
               ryx_enc_get_type_name(key->type));
        return -1;
    }
    // A zero length that the rule accepts clears the inheritor: the pointer becomes null and the
    // size 0.
    void *copy = length ? malloc(length) : nullptr;
    if (length && !copy) {
        ryx_log_alloc_error();
        return -1;
    }
    if (length)
        memcpy(copy, value, length);
    // The old value goes only once the new copy exists, so each failure above leaves the key as it
    // was.
    ryx_enc_free_secret(key->inheritor, key->inheritor_size);
    key->inheritor = copy;
    key->inheritor_size = length;
    return 0;
}

// Gives either a blob with a non-zero size or null with size 0, so ryx_cert_mem_save can add the
// sizes up without looking at the pointers.
uint8_t *s_key_blob(ryx_enc_key_t *key, bool priv, size_t *size)
{
    *size = 0;
    if (priv ? !(key->private_key && key->private_key_size) : !(key->public_key && key->public_key_size))
        return nullptr;
    uint8_t *blob = priv ? ryx_enc_key_serialize_priv_key(key, size) : ryx_enc_key_serialize_pub_key(key, size);
    if (!blob || !*size) {
        free(blob);
        *size = 0;
        return nullptr;
    }
    return blob;
}

/* Reads or writes the whole buffer: the bytes left over (0 on success). */
size_t s_transfer_all(int fd, uint8_t *data, size_t size, bool writing)
{
    // One call may move fewer bytes than asked for, so the rest is requested again. For 100 bytes,
    // steps of 60 and 40 return 0, while 60 followed by end of file returns 40.
    size_t done = 0;
    while (done < size) {
        const ssize_t n = writing ? write(fd, data + done, size - done) : read(fd, data + done, size - done);
        // A signal that arrives before any byte has moved is no failure; the same range is tried
        // again.
        if (n < 0 && errno == EINTR)
            continue;
        // A read of 0 is the end of the file, so a file that shrank after its size was taken shows
        // up as bytes left over.
        if (n <= 0)
            break;
        done += (size_t)n;
    }
    return size - done;
}

// A rename changes the folder, not the file, so the folder needs its own sync for the new name to
// survive a power loss. This is best effort: a failure is not reported, as the file is already in
// place.
void s_sync_folder(const std::string &folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

} // namespace

extern "C" {

uint8_t *ryx_cert_serialize_meta(ryx_cert_t *cert, size_t *length)
{
    size_t ignored = 0;
    size_t *out = length ? length : &ignored;
    *out = 0;
    if (!cert) {
        ryx_log_sanity_error();
        return nullptr;
    }
    // This goes by the key's fields, whereas ryx_cert_mem_save goes by whether a private blob was
    // really produced.
    const bool priv = cert->enc_key && cert->enc_key->private_key && cert->enc_key->private_key_size;
    return s_serialize_meta(cert, priv, out);
}

// Collects the items in file order first and inserts them afterwards, so a refused inheritor
// discards them before any reaches the metadata tree. A record that does not fit in the remaining
// bytes ends the reading, and the items before it are kept.
int ryx_cert_deserialize_meta(ryx_cert_t *cert, const uint8_t *buffer, size_t length)
{
    if (!cert || (!buffer && length)) {
        ryx_log_sanity_error();
        return -1;
    }
    std::vector<ryx_cert_metadata_t *> items;
    bool inheritor_read = false;
    int ret = 0;
    size_t pos = 0;
    while (pos < length) {
        const uint8_t *key = buffer + pos;
        // The search is limited to the remaining bytes. A key that passes has its zero inside the
        // buffer, which the later strcmp relies on.
        const uint8_t *zero = (const uint8_t *)memchr(key, 0, length - pos);
        if (!zero)
            break;
        // The zero lies inside the buffer, so this is at most length and the subtraction below
        // cannot wrap. The five bytes are the value length and the type.
        size_t at = (size_t)(zero - buffer) + 1;
        if (length - at < 5)
            break;
        uint32_t value_len;
        memcpy(&value_len, buffer + at, 4);
        const uint8_t type = buffer[at + 4];
        at += 5;
        // Comparing with what is left avoids an addition that could overflow. With length 20 and
        // at 8, a value of 12 bytes fits and one of 13 ends the loop.
        if ((uint64_t)value_len > (uint64_t)(length - at))
            break;
        const uint8_t *value = buffer + at;
        // Moved on before the record is examined, so each continue below goes to the next record.
        pos = at + value_len;
        // When the certificate has no key, an inheritor record falls through and is kept as an
        // ordinary item.
        if (type == RYX_CERT_META_CUSTOM && !strcmp((const char *)key, RYX_CERT_INHERITOR_KEY) && cert->enc_key) {
            /* The first record replaces what a fresh key of the type starts with. */
            if (inheritor_read) {
                log_it(RYX_LOG_DEBUG, "Few inheritor records in cert metadata");
                continue;
            }
            inheritor_read = true;
            if (s_set_inheritor(cert->enc_key, value, value_len) != 0) {
                ret = -1;
                break;
            }
            continue;
        }
        /* A type byte outside the types is no value of the enumeration: refused here. */
        if (type > RYX_CERT_META_CUSTOM) {
            log_it(RYX_LOG_WARNING, "Incorrect arguments for ryx_cert_new_meta()");
            continue;
        }
        if (ryx_cert_metadata_t *item =
                ryx_cert_new_meta((const char *)key, (ryx_cert_metadata_type_t)type, value, value_len))
            items.push_back(item);
    }
    // Also guards the size() - 1 below, which would wrap for an empty vector.
    if (ret == 0 && !items.empty()) {
        std::vector<size_t> order;
        // The order balances the tree only if the items are sorted by key, as s_items writes them.
        // Any other order still inserts every item.
        s_balanced_order(0, items.size() - 1, order);
        for (size_t i : order) {
            ryx_cert_metadata_t *item = items[i];
            // The item is handed over to ryx_cert_put_meta, so its slot is emptied and the freeing
            // loop below has nothing to release for it.
            items[i] = nullptr;
            /* Equal keys: the later item replaces the earlier one. */
            if (!ryx_cert_put_meta(cert, item))
                ryx_log_alloc_error();
        }
    }
    for (ryx_cert_metadata_t *item : items)
        free(item);
    return ret;
}

uint8_t *ryx_cert_mem_save(ryx_cert_t *cert, size_t *length)
{
    size_t ignored = 0;
    size_t *out_len = length ? length : &ignored;
    *out_len = 0;
    if (!cert || !cert->enc_key) {
        ryx_log_sanity_error();
        return nullptr;
    }
    ryx_enc_key_t *key = cert->enc_key;
    // Declared up here because C++ forbids the goto to jump over an initialisation in the same
    // scope.
    size_t pub_size = 0, priv_size = 0, meta_size = 0;
    uint8_t *pub = s_key_blob(key, false, &pub_size);
    uint8_t *priv = s_key_blob(key, true, &priv_size);
    uint8_t *meta = nullptr, *out = nullptr;
    uint64_t total = 0;
    if (!pub && !priv) {
        log_it(RYX_LOG_ERROR, "Neither pvt, nor pub key in certificate, nothing to do");
        goto out;
    }
    // Tied to the blob and not to the key's fields, so an image marked public-only does not carry
    // the key's inheritor.
    meta = s_serialize_meta(cert, priv != nullptr, &meta_size);
    // Blobs of 1000 and 2000 bytes with 50 bytes of metadata give 85 + 3050 = 3135. The cast makes
    // the whole sum 64 bits wide.
    total = (uint64_t)RYX_CERT_FILE_DATA_OFFSET + pub_size + priv_size + meta_size;
    // calloc supplies the zero padding behind the name, which is copied below without its
    // terminator.
    if (total <= SIZE_MAX && (out = (uint8_t *)calloc(1, (size_t)total))) {
        ryx_cert_file_hdr_t hdr;
        hdr.sign = RYX_CERT_FILE_SIGNATURE;
        hdr.version = RYX_CERT_FILE_VERSION;
        hdr.type = priv ? RYX_CERT_FILE_PRIVATE : RYX_CERT_FILE_PUBLIC_ONLY;
        hdr.sign_type = ryx_sign_type_from_key_type(key->type);
        hdr.data_size = pub_size;
        hdr.data_pvt_size = priv_size;
        hdr.metadata_size = meta_size;
        hdr.ts_last_used = (uint32_t)key->last_used_time;
        memcpy(out, &hdr, sizeof(hdr));
        memcpy(out + sizeof(hdr), cert->name, strnlen(cert->name, RYX_CERT_ITEM_NAME_MAX - 1));
        uint8_t *p = out + RYX_CERT_FILE_DATA_OFFSET;
        if (pub_size)
            memcpy(p, pub, pub_size);
        if (priv_size)
            memcpy(p + pub_size, priv, priv_size);
        if (meta_size)
            memcpy(p + pub_size + priv_size, meta, meta_size);
        *out_len = (size_t)total;
    } else {
        ryx_log_alloc_error();
    }
out:
    free(pub);
    // The private blob, and the metadata through the inheritor, can hold secrets, so both are
    // released this way, while the public blob gets a plain free.
    ryx_enc_free_secret(priv, priv_size);
    ryx_enc_free_secret(meta, meta_size);
    return out;
}

/* Whether the name is "<base>.XXXXXX" as mkostemp makes it (any base ending in ".rcert" when
 * none is given). */
static bool s_is_temp_name(const char *name, const char *base)
{
    // With base "a.rcert" the name "a.rcert.x9Kq2Z" has n = 14, its last dot at 7 and a stem of 7
    // characters, so it matches.
    const size_t n = strlen(name), suffix = 7; /* '.' and six letters or digits */
    if (n <= suffix || name[n - suffix] != '.')
        return false;
    for (size_t i = n - suffix + 1; i < n; i++)
        if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'A' && name[i] <= 'Z') ||
              (name[i] >= 'a' && name[i] <= 'z')))
            return false;
    const size_t stem = n - suffix;
    if (base)
        return strlen(base) == stem && !memcmp(name, base, stem);
    static const char rcert[] = ".rcert";
    const size_t ext = sizeof(rcert) - 1;
    // The strict comparison asks for at least one character before the extension, so
    // ".rcert.abcdef" with its stem of 6 is refused.
    return stem > ext && !memcmp(name + stem - ext, rcert, ext);
}

void ryx_cert_file_remove_stale_temps(const char *folder, const char *base)
{
    DIR *dir = folder ? opendir(folder) : nullptr;
    if (!dir)
        return;
    // The steps below work relative to this descriptor, so they stay in the same folder even if
    // its path is renamed meanwhile.
    const int dfd = dirfd(dir);
    while (struct dirent *entry = readdir(dir)) {
        struct stat st;
        if (!s_is_temp_name(entry->d_name, base) || fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode) || st.st_uid != geteuid())
            continue;
        /* A save in progress holds a lock on its temporary; a killed one no longer does. */
        const int fd = openat(dfd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        // The entry may have gone since it was examined, for instance renamed into place by its
        // save, so it is simply skipped.
        if (fd < 0)
            continue;
        // The attempt does not wait: a held lock means a live save. The unlink happens while this
        // lock is still held, and the close below gives it up.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && unlinkat(dfd, entry->d_name, 0) == 0)
            log_it(RYX_LOG_NOTICE, "Removed stale temporary file %s/%s", folder, entry->d_name);
        close(fd);
    }
    closedir(dir);
}

int ryx_cert_file_save(ryx_cert_t *cert, const char *path)
{
    if (!cert || !path || !*path) {
        ryx_log_sanity_error();
        return -3;
    }
    const std::string target(path);
    const size_t slash = target.rfind('/');
    // "a/b.rcert" gives "a", "/b.rcert" gives "/" and "b.rcert" gives ".". Only the first kind can
    // need creating, hence the tests on the next line.
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    if (slash != std::string::npos && slash > 0 && ryx_mkdir_with_parents_mode(folder.c_str(), 0700) != 0) {
        log_it(RYX_LOG_ERROR, "Can't create dir \"%s\"", folder.c_str());
        return -1;
    }
    size_t size = 0;
    // Serialising before the temporary is created means that a certificate which cannot be
    // serialised leaves no temporary behind.
    uint8_t *data = ryx_cert_mem_save(cert, &size);
    if (!data) {
        log_it(RYX_LOG_ERROR, "Can't serialize certificate in memory");
        return -3;
    }
    /* The temporary name never ends in ".rcert", so folder loading skips a leftover one; the
     * ones that killed saves of this file left behind go now. */
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    ryx_cert_file_remove_stale_temps(folder.c_str(), base.c_str());
    // It sits beside the target because rename replaces a file atomically only within one file
    // system.
    std::string temp = target + ".XXXXXX";
    // mkostemp writes the chosen letters over the X's, so it needs the writable buffer, and temp
    // holds the real name from here on.
    const int fd = mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0) {
        // Saved first, since the logging calls may change errno.
        const int err = errno;
        log_it(RYX_LOG_ERROR, "Can't open file '%s' for write, error %d: \"%s\"", path, err, ryx_strerror_(err).s);
        ryx_enc_free_secret(data, size);
        return -2;
    }
    /* Held until the file is renamed into place, so that no cleaning takes it as stale. */
    int ret = flock(fd, LOCK_EX) == 0 ? 0 : -2;
    const size_t left = ret ? size : s_transfer_all(fd, data, size, true);
    // Released before the outcome is examined, so this one call covers success and every failure
    // below.
    ryx_enc_free_secret(data, size);
    if (ret) {
        const int err = errno;
        log_it(RYX_LOG_ERROR, "Can't open file '%s' for write, error %d: \"%s\"", path, err, ryx_strerror_(err).s);
    } else if (left) {
        log_it(RYX_LOG_ERROR, "Can't write cert to disk, unprocessed %u bytes", (unsigned)left);
        ret = -4;
    } else if (fsync(fd) != 0) {
        const int err = errno;
        log_it(RYX_LOG_ERROR, "Can't sync cert file '%s', error %d: \"%s\"", path, err, ryx_strerror_(err).s);
        ret = -4;
    }
    // Reached with ret 0 only after a complete write and a successful fsync; renaming earlier
    // could leave the target name on partial data after a crash.
    if (ret == 0 && rename(temp.c_str(), path) != 0) {
        const int err = errno;
        log_it(RYX_LOG_ERROR, "Can't open file '%s' for write, error %d: \"%s\"", path, err, ryx_strerror_(err).s);
        ret = -2;
    }
    if (ret != 0)
        unlink(temp.c_str());
    close(fd); /* the data is synced: closing only releases the lock */
    if (ret == 0)
        s_sync_folder(folder);
    return ret;
}

ryx_cert_t *ryx_cert_mem_load(const void *buffer, size_t length)
{
    if (!buffer) {
        log_it(RYX_LOG_WARNING, "No data provided to load cert from");
        return nullptr;
    }
    // This only makes the header copy below valid. The full 85 bytes are required further down,
    // together with the blob sizes.
    if (length <= RYX_CERT_FILE_HEADER_SIZE) {
        log_it(RYX_LOG_WARNING, "Inconsistent cert data");
        return nullptr;
    }
    const uint8_t *bytes = (const uint8_t *)buffer;
    ryx_cert_file_hdr_t hdr;
    memcpy(&hdr, bytes, sizeof(hdr));
    if (hdr.sign != RYX_CERT_FILE_SIGNATURE) {
        log_it(RYX_LOG_ERROR, "Wrong cert signature, corrupted header!");
        return nullptr;
    }
    if (hdr.version <= 0) {
        log_it(RYX_LOG_ERROR, "Unrecognizable certificate version, corrupted file or your software is deprecated");
        return nullptr;
    }
    if (ryx_enc_debug_more())
        log_it(RYX_LOG_DEBUG,
               "sizeof(l_hdr)=%zu l_hdr.data_pvt_size=%llu l_hdr.data_size=%llu l_hdr.metadata_size=%llu "
               "a_data_size=%zu ",
               sizeof(hdr), (unsigned long long)hdr.data_pvt_size, (unsigned long long)hdr.data_size,
               (unsigned long long)hdr.metadata_size, length);
    /* Each size is compared against what is left, so no sum can wrap. */
    const uint64_t p = hdr.data_size, v = hdr.data_pvt_size, m = hdr.metadata_size;
    // A buffer shorter than 85 bytes would make the subtraction wrap, so it gets 0 here and is
    // refused by the length test that follows.
    const uint64_t rest = length >= RYX_CERT_FILE_DATA_OFFSET ? (uint64_t)length - RYX_CERT_FILE_DATA_OFFSET : 0;
    // With rest 100, p 60 and v 50, the second test finds 50 > 40 and refuses. Each subtraction is
    // reached only after the test before it has shown that it cannot go below zero.
    if (length < RYX_CERT_FILE_DATA_OFFSET || p > rest || v > rest - p || m > rest - p - v) {
        /* The needed size for the message, saturated at the 64-bit maximum. */
        uint64_t need = RYX_CERT_FILE_DATA_OFFSET;
        for (uint64_t part : {p, v, m})
            need = part > UINT64_MAX - need ? UINT64_MAX : need + part;
        log_it(RYX_LOG_ERROR, "Cert data size exeeds file size, %llu > %zu", (unsigned long long)need, length);
        return nullptr;
    }
    // Trailing bytes are refused too: rest 100 with parts 60, 30 and 5 fails. The sum cannot wrap,
    // because the checks above keep it within rest.
    if (p + v + m != rest) {
        log_it(RYX_LOG_ERROR, "Cert data size differs from file size, %llu < %zu",
               (unsigned long long)(RYX_CERT_FILE_DATA_OFFSET + p + v + m), length);
        return nullptr;
    }
    char name[RYX_CERT_ITEM_NAME_MAX] = {};
    // The stored name may lack a terminator, so the scan is bounded and the zeroed array supplies
    // one.
    memcpy(name, bytes + sizeof(hdr), strnlen((const char *)bytes + sizeof(hdr), RYX_CERT_ITEM_NAME_MAX - 1));
    ryx_cert_t *cert = ryx_cert_new(name);
    if (!cert) {
        log_it(RYX_LOG_ERROR, "Can't create cert '%s'", name);
        return nullptr;
    }
    const ryx_enc_key_type key_type = ryx_sign_type_to_key_type(hdr.sign_type);
    cert->enc_key = key_type == RYX_ENC_KEY_TYPE_NULL ? nullptr : ryx_enc_key_new(key_type);
    if (!cert->enc_key) {
        log_it(RYX_LOG_ERROR, "Can't init new key with sign type %s", ryx_sign_type_to_str(hdr.sign_type));
        ryx_cert_delete(cert);
        return nullptr;
    }
    // Read back as a signed 32-bit value, so a stored number with its top bit set becomes a
    // negative time.
    cert->enc_key->last_used_time = (int32_t)hdr.ts_last_used;
    const uint8_t *data = bytes + RYX_CERT_FILE_DATA_OFFSET;
    // A half of size 0 is not deserialised and stays as ryx_enc_key_new left it. From here on,
    // each failure has to delete the certificate.
    if ((p && ryx_enc_key_deserialize_pub_key(cert->enc_key, data, (size_t)p) != 0) ||
        (v && ryx_enc_key_deserialize_priv_key(cert->enc_key, data + p, (size_t)v) != 0)) {
        log_it(RYX_LOG_ERROR, "Can't load the keys of cert '%s'", name);
        ryx_cert_delete(cert);
        return nullptr;
    }
    if (m && ryx_cert_deserialize_meta(cert, data + p + v, (size_t)m) != 0) {
        ryx_cert_delete(cert);
        return nullptr;
    }
    // Runs last, when both key halves and the inheritor are in place.
    ryx_enc_key_update(cert->enc_key);
    return cert;
}

ryx_cert_t *ryx_cert_file_load(const char *path)
{
    if (!path) {
        ryx_log_sanity_error();
        return nullptr;
    }
    /* Non-blocking, so that a FIFO under the name never stalls the reader. */
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int err = errno;
        log_it(RYX_LOG_ERROR, "Can't open cert file '%s', error %d: \"%s\"", path, err, ryx_strerror_(err).s);
        return nullptr;
    }
    struct stat st;
    uint8_t *data = nullptr;
    size_t size = 0;
    ryx_cert_t *cert = nullptr;
    // Only a regular file has a size to rely on, so a FIFO opened without blocking is turned away
    // here, as is an empty file.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || (uint64_t)st.st_size >= SIZE_MAX) {
        log_it(RYX_LOG_ERROR, "Can't open cert file '%s', error %d: \"%s\"", path, EINVAL, ryx_strerror_(EINVAL).s);
        goto out;
    }
    size = (size_t)st.st_size;
    if (!(data = (uint8_t *)malloc(size))) {
        ryx_log_alloc_error();
        goto out;
    }
    if (s_transfer_all(fd, data, size, false) != 0) {
        log_it(RYX_LOG_ERROR, "Can't read %zu bytes from the disk!", size);
        goto out;
    }
    if (!(cert = ryx_cert_mem_load(data, size))) {
        log_it(RYX_LOG_ERROR, "Can't load cert from file");
        goto out;
    }
    ryx_cert_add(cert);
out:
    close(fd);
    // The certificate must not point into this buffer, which is released on success as well. It
    // can hold private key bytes, hence the secret variant.
    ryx_enc_free_secret(data, size);
    return cert;
}

} // extern "C"
