// JSON-RPC error entries: where errors land in a reply, parsing entries back.
#include "log_capture.h"
#include "ryx_json_rpc.h"

#include <gtest/gtest.h>

#include <string>

using ryx_test::LogCapture;

namespace {

// The plain format adds no whitespace, so replies can be compared as exact strings. The text is
// copied into a std::string because json-c keeps the buffer inside the object.
std::string compact(json_object *o)
{
    return json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN);
}

} // namespace

TEST(RyxJsonRpc, EmptyReplyGetsNewErrorsObject)
{
    json_object *reply = json_object_new_array();
    LogCapture log;
    // The message is built printf style from the trailing arguments, so the entry must hold "bad
    // item #3" and not the format.
    EXPECT_EQ(ryx_json_rpc_error_add(reply, 12, "bad %s #%d", "item", 3), 0);
    EXPECT_EQ(compact(reply), R"([{"errors":[{"code":12,"message":"bad item #3"}]}])");
    EXPECT_TRUE(log.contains(
        QStringLiteral("[ERR] [ryx_json_rpc_errors] Registration type error. Code error: 12 message: bad item #3")));
    json_object_put(reply);
}

TEST(RyxJsonRpc, ErrorJoinsFirstObjectWithErrors)
{
    // In the first row the number and the object without errors are passed over, the third element
    // gets the entry, and the later empty errors array stays as it was.
    struct Row {
        const char *reply, *expected;
    } rows[] = {
        {R"([1, {"x":1}, {"errors":[{"code":1,"message":"a"}]}, {"errors":[]}])",
         R"([1,{"x":1},{"errors":[{"code":1,"message":"a"},{"code":-2,"message":"b"}]},{"errors":[]}])"},
        {R"([{"errors":[{"code":1,"message":"a"}]}])", R"([{"errors":[{"code":1,"message":"a"},{"code":-2,"message":"b"}]}])"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.reply);
        json_object *reply = json_tokener_parse(r.reply);
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(ryx_json_rpc_error_add(reply, -2, "b"), 0);
        EXPECT_EQ(compact(reply), r.expected);
        json_object_put(reply);
    }
}

TEST(RyxJsonRpc, ReplyThatIsNotAnArrayIsRefused)
{
    json_object *object = json_object_new_object();
    LogCapture log;
    EXPECT_EQ(ryx_json_rpc_error_add(object, 1, "x"), -1);
    EXPECT_EQ(ryx_json_rpc_error_add(nullptr, 1, "x"), -1);
    // A refused call must leave the object it was given unchanged.
    EXPECT_EQ(compact(object), "{}");
    EXPECT_EQ(log.indexOf(QStringLiteral("[ryx_json_rpc_errors][ryx_json_rpc_error_add:")), 0);
    EXPECT_NE(log.indexOf(QStringLiteral("Reply is not json array")), -1);
    json_object_put(object);
}

TEST(RyxJsonRpc, ParsesEntriesFromTextAndObjects)
{
    LogCapture log;
    // 4294967297 is 2^32 + 1, so cutting it to 32 bits leaves 1.
    ryx_json_rpc_error *e = ryx_json_rpc_create_from_json(R"({"code": 4294967297, "message": "m"})");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 1); // the low 32 bits
    EXPECT_STREQ(e->message, "m");
    ryx_json_rpc_error_free(e);
    EXPECT_TRUE(log.contains(QStringLiteral("[ * ] [ryx_json_rpc_errors] Translation struct ryx_json_rpc_error to JSON string")));

    // In order: empty text, a cut-off object, an array in place of an object, an object without
    // message, and text that is not JSON. Each has to give null.
    for (const char *bad : {"", "{", "[1]", R"({"code": 1})", "not json"})
        EXPECT_EQ(ryx_json_rpc_create_from_json(bad), nullptr) << bad;
    EXPECT_EQ(ryx_json_rpc_create_from_json(nullptr), nullptr);

    json_object *o = json_tokener_parse(R"({"code": -7, "message": "neg"})");
    e = ryx_json_rpc_create_from_json_object(o);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, -7);
    EXPECT_STREQ(e->message, "neg");
    ryx_json_rpc_error_free(e);
    // Freeing the entry did not release the parsed object, so the test still has to drop its own
    // reference.
    json_object_put(o); // the members were only borrowed
}

// Freeing the holder releases the holder alone; the JSON values it points to stay with the caller.
TEST(RyxJsonRpc, HolderKeepsMembersWithoutOwningThem)
{
    EXPECT_EQ(ryx_json_rpc_error_init(), 0);
    ryx_json_rpc_error_JSON *empty = ryx_json_rpc_error_JSON_create();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->code, nullptr);
    EXPECT_EQ(empty->message, nullptr);
    ryx_json_rpc_error_JSON_free(empty);

    ryx_json_rpc_error_JSON *h = ryx_json_rpc_error_JSON_add_data(5, "five");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(json_object_get_int(h->code), 5);
    EXPECT_STREQ(json_object_get_string(h->message), "five");
    // Saved before the holder is freed, since its fields cannot be read afterwards. The test then
    // releases both values itself.
    json_object *code = h->code, *message = h->message;
    ryx_json_rpc_error_JSON_free(h);
    json_object_put(code);
    json_object_put(message);
    ryx_json_rpc_error_deinit();
}
