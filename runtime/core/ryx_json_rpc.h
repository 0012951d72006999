/* Error entries of JSON-RPC replies (json-c objects). */
#pragma once

#include <stdint.h>

#include <json-c/json.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A code and a message as JSON objects; the holder does not own them. */
typedef struct ryx_json_rpc_error_JSON {
    json_object *code;
    json_object *message;
} ryx_json_rpc_error_JSON;

/* A parsed error entry; the message is owned (ryx_json_rpc_error_free). */
typedef struct ryx_json_rpc_error {
    int32_t code;
    char *message;
} ryx_json_rpc_error;

int ryx_json_rpc_error_init(void);
void ryx_json_rpc_error_deinit(void);

ryx_json_rpc_error_JSON *ryx_json_rpc_error_JSON_create(void);
ryx_json_rpc_error_JSON *ryx_json_rpc_error_JSON_add_data(int code, const char *message);
/* Releases the holder only, not its JSON members. */
void ryx_json_rpc_error_JSON_free(ryx_json_rpc_error_JSON *holder);

/* Appends {"code", "message"} to the "errors" array of the first object of the reply
 * array that has one, or to a new {"errors": []} appended to it. 0, or -1 when the
 * reply is not an array. */
int ryx_json_rpc_error_add(json_object *reply, int code, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

/* New entry from the members "code" and "message" of a JSON object (not taken over);
 * NULL when it is not an object with both. */
ryx_json_rpc_error *ryx_json_rpc_create_from_json_object(json_object *object);
/* The same from JSON text; NULL for none or invalid JSON. */
ryx_json_rpc_error *ryx_json_rpc_create_from_json(const char *text);
void ryx_json_rpc_error_free(ryx_json_rpc_error *error);

#ifdef __cplusplus
}
#endif
