/* JSON-RPC error entries on json-c. */
#include "ryx_json_rpc.h"

#include "ryx_common.h"
#include "ryx_strfuncs.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Builds error entries inside JSON-RPC replies and reads such entries back into plain structs. On
// the way out, ryx_json_rpc_error_add formats the message, gets the target array from
// s_errors_array and appends an entry that the reply then owns. On the way in, text is parsed into
// a temporary tree and the code and message are copied out of it, so the resulting struct outlives
// the tree. No state is kept between calls, which is why init and deinit have nothing to do.
#define LOG_TAG "ryx_json_rpc_errors"

namespace {

// The "errors" array of the first object of the reply that has one, else a new one.
json_object *s_errors_array(json_object *reply)
{
    // The reply must already be known to be an array, as json_object_array_length requires;
    // ryx_json_rpc_error_add checks this first. The array returned is borrowed from the reply, so
    // the caller must not put it.
    size_t count = json_object_array_length(reply);
    for (size_t i = 0; i < count; i++) {
        json_object *item = json_object_array_get_idx(reply, i), *errors = NULL;
        if (json_object_is_type(item, json_type_object) && json_object_object_get_ex(item, "errors", &errors)
            && json_object_is_type(errors, json_type_array))
            return errors;
    }
    json_object *holder = json_object_new_object(), *errors = json_object_new_array();
    if (!holder || !errors || json_object_object_add(holder, "errors", errors) != 0) {
        // Nothing is attached yet, so both objects are released separately; json_object_put
        // ignores NULL, which covers whichever allocation failed.
        json_object_put(holder);
        json_object_put(errors);
        return NULL;
    }
    if (json_object_array_add(reply, holder) != 0) {
        // The holder owns the array by now, so this one put releases both.
        json_object_put(holder);
        return NULL;
    }
    return errors;
}

} // namespace

extern "C" int ryx_json_rpc_error_init(void)
{
    return 0;
}

extern "C" void ryx_json_rpc_error_deinit(void) {}

extern "C" ryx_json_rpc_error_JSON *ryx_json_rpc_error_JSON_create(void)
{
    ryx_json_rpc_error_JSON *holder = static_cast<ryx_json_rpc_error_JSON *>(calloc(1, sizeof(*holder)));
    if (!holder)
        ryx_log_alloc_error();
    return holder;
}

extern "C" ryx_json_rpc_error_JSON *ryx_json_rpc_error_JSON_add_data(int code, const char *message)
{
    ryx_json_rpc_error_JSON *holder = ryx_json_rpc_error_JSON_create();
    if (!holder)
        return NULL;
    holder->code = json_object_new_int(code);
    holder->message = json_object_new_string(message ? message : "");
    return holder;
}

extern "C" void ryx_json_rpc_error_JSON_free(ryx_json_rpc_error_JSON *holder)
{
    free(holder);
}

extern "C" int ryx_json_rpc_error_add(json_object *reply, int code, const char *format, ...)
{
    char *message = NULL;
    va_list ap;
    va_start(ap, format);
    if (format)
        message = ryx_strdup_vprintf(format, ap);
    va_end(ap);
    int rc = -1;
    json_object *errors = NULL, *entry = NULL;
    if (!reply || !json_object_is_type(reply, json_type_array)) {
        log_it_fl(RYX_LOG_CRITICAL, "Reply is not json array");
        goto out;
    }
    if (!message || !(errors = s_errors_array(reply)) || !(entry = json_object_new_object())) {
        ryx_log_alloc_error();
        goto out;
    }
    json_object_object_add(entry, "code", json_object_new_int(code));
    json_object_object_add(entry, "message", json_object_new_string(message));
    if (json_object_array_add(errors, entry) != 0) {
        // The entry has taken over its code and message, so releasing it frees them too; after a
        // successful append the reply owns it instead.
        json_object_put(entry);
        ryx_log_alloc_error();
        goto out;
    }
    log_it(RYX_LOG_ERROR, "Registration type error. Code error: %d message: %s", code, message);
    rc = 0;
out:
    free(message);
    return rc;
}

extern "C" ryx_json_rpc_error *ryx_json_rpc_create_from_json_object(json_object *object)
{
    json_object *code = NULL, *message = NULL;
    // The members fetched here are borrowed from the object and are not put.
    if (!json_object_is_type(object, json_type_object) || !json_object_object_get_ex(object, "code", &code)
        || !json_object_object_get_ex(object, "message", &message))
        return NULL;
    ryx_json_rpc_error *error = static_cast<ryx_json_rpc_error *>(calloc(1, sizeof(*error)));
    if (!error || !(error->message = ryx_strdup(json_object_get_string(message)))) {
        free(error);
        ryx_log_alloc_error();
        return NULL;
    }
    // Keeps the low 32 bits, where json_object_get_int would clamp: 4294967295 becomes -1 and
    // 4294967297 becomes 1.
    error->code = int32_t(uint32_t(uint64_t(json_object_get_int64(code))));
    return error;
}

extern "C" ryx_json_rpc_error *ryx_json_rpc_create_from_json(const char *text)
{
    log_it(RYX_LOG_NOTICE, "Translation struct ryx_json_rpc_error to JSON string");
    if (!text)
        return NULL;
    json_object *object = json_tokener_parse(text);
    if (!object)
        return NULL;
    ryx_json_rpc_error *error = ryx_json_rpc_create_from_json_object(object);
    // The message was duplicated, so the tree can go before the result is returned.
    json_object_put(object);
    return error;
}

extern "C" void ryx_json_rpc_error_free(ryx_json_rpc_error *error)
{
    if (!error)
        return;
    free(error->message);
    free(error);
}
