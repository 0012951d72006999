// The ".rcert" reader: a certificate read from the input is described, its metadata read
// through every getter, and written again; reading that back and writing it once more
// must give the same bytes. Nothing enters the certificate table.
#include "cert/ryx_cert.h"
#include "cert/ryx_cert_file.h"
#include "fuzz_util.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void s_read_items(ryx_cert_t *cert)
{
    ryx_list *items = ryx_binary_tree_inorder_list(cert->metadata);
    for (ryx_list *node = items; node; node = node->next) {
        const char *key = ((const ryx_cert_metadata_t *)node->data)->key;
        free(ryx_cert_get_meta_string(cert, key));
        (void)ryx_cert_get_meta_bool(cert, key);
        (void)ryx_cert_get_meta_int(cert, key);
        (void)ryx_cert_get_meta_time(cert, key);
        (void)ryx_cert_get_meta_period(cert, key);
        ryx_sign_t *sign = ryx_cert_get_meta_sign(cert, key);
        if (sign && ryx_sign_check(sign, (size_t)ryx_sign_get_size(sign)) == 0)
            (void)ryx_cert_compare_with_sign(cert, sign, (size_t)ryx_sign_get_size(sign));
        size_t length = 0;
        (void)ryx_cert_get_meta_custom(cert, key, &length);
    }
    ryx_list_free(items);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ryx_fuzz::quiet_runtime_log();
    // A buffer of exactly the input's size, so that a read past it is seen.
    std::vector<uint8_t> input(data, data + size);
    ryx_cert_t *cert = ryx_cert_mem_load(size ? input.data() : data, size);
    if (!cert)
        return 0;
    free(ryx_cert_dump(cert));
    s_read_items(cert);
    size_t first_size = 0;
    uint8_t *first = ryx_cert_mem_save(cert, &first_size);
    ryx_cert_delete(cert);
    if (!first)
        return 0;
    ryx_cert_t *again = ryx_cert_mem_load(first, first_size);
    if (!again)
        abort(); // what was written must read back
    size_t second_size = 0;
    uint8_t *second = ryx_cert_mem_save(again, &second_size);
    if (!second || second_size != first_size || memcmp(first, second, first_size) != 0)
        abort();
    free(first);
    free(second);
    ryx_cert_delete(again);
    return 0;
}
