// HTTP header list: parsing single lines, the list's links, cutting long fields.
#include "log_capture.h"
#include "ryx_http_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using ryx_test::LogCapture;

namespace {

std::vector<std::string> names(ryx_http_header *head)
{
    std::vector<std::string> out;
    for (ryx_http_header *h = head; h; h = h->next)
        out.push_back(h->name);
    return out;
}

// The head's prev is the tail and every next/prev pair agrees.
void expectLinked(ryx_http_header *head)
{
    if (!head)
        return;
    ryx_http_header *h = head;
    while (h->next) {
        EXPECT_EQ(h->next->prev, h);
        h = h->next;
    }
    EXPECT_EQ(head->prev, h);
}

} // namespace

TEST(RyxHttpHeader, ParseLineTable)
{
    struct Row {
        std::string line;
        int rc;
        const char *name, *value;
    } rows[] = {
        {"Content-Length:   42  \r\n", 0, "Content-Length", "42"},
        {"Host : example\r\n", 0, "Host ", "example"},
        {"X:\t a:b c \t\r\n", 0, "X", "a:b c"},
        {"Empty:\r\n", 0, "Empty", ""},
        {"NoLineEnd: v", 0, "NoLineEnd", "v"},
        {"\r\n", 1, "", ""},
        {":value\r\n", -1, "", ""},
        {"no colon\r\n", -1, "", ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.line);
        char name[256] = "", value[1024] = "";
        EXPECT_EQ(ryx_http_header_parse_line(r.line.data(), r.line.size(), name, sizeof(name), value, sizeof(value)), r.rc);
        if (r.rc == 0) {
            EXPECT_STREQ(name, r.name);
            EXPECT_STREQ(value, r.value);
        }
    }
}

// Only `length` bytes are looked at; the fields are cut to their buffers; a buffer size
// of 0 is refused instead of wrapping around.
TEST(RyxHttpHeader, ParseLineBoundsAndCuts)
{
    const char line[] = "Name: value\r\nLater: x";
    char name[5], value[4];
    EXPECT_EQ(ryx_http_header_parse_line(line, 13, name, sizeof(name), value, sizeof(value)), 0);
    EXPECT_STREQ(name, "Name");
    EXPECT_STREQ(value, "val");
    EXPECT_EQ(ryx_http_header_parse_line(line, 4, name, sizeof(name), value, sizeof(value)), -1); // ':' beyond length
    EXPECT_EQ(ryx_http_header_parse_line(line, 13, name, 0, value, sizeof(value)), -1);
    EXPECT_EQ(ryx_http_header_parse_line(line, 13, name, sizeof(name), value, 0), -1);
    EXPECT_EQ(ryx_http_header_parse_line(nullptr, 13, name, sizeof(name), value, sizeof(value)), -1);
    EXPECT_EQ(ryx_http_header_parse_line(line, 13, name, sizeof(name), nullptr, 4), -1);
}

TEST(RyxHttpHeader, AddFindRemoveKeepLinks)
{
    ryx_http_header *list = nullptr;
    ASSERT_NE(ryx_http_header_add(&list, "Content-Type", "text/plain"), nullptr);
    ASSERT_NE(ryx_http_header_add(&list, "Content-Type-Extra", "x"), nullptr);
    ryx_http_header *third = ryx_http_header_add(&list, "Server", "nginx");
    ASSERT_NE(third, nullptr);
    expectLinked(list);
    EXPECT_EQ(names(list), (std::vector<std::string>{"Content-Type", "Content-Type-Extra", "Server"}));

    ryx_http_header *found = ryx_http_header_find(list, "content-type");
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->value, "text/plain");
    EXPECT_EQ(ryx_http_header_find(list, "content-typ"), nullptr);
    EXPECT_EQ(ryx_http_header_find(list, "SERVER"), third);
    EXPECT_EQ(ryx_http_header_find(nullptr, "Server"), nullptr);

    ryx_http_header *other = nullptr;
    ryx_http_header *foreign = ryx_http_header_add(&other, "Foreign", "1");
    ryx_http_header_remove(&list, foreign); // not a member: left alone
    EXPECT_EQ(names(list).size(), 3u);
    EXPECT_EQ(other, foreign);
    ryx_http_headers_free(&other);

    ryx_http_header_remove(&list, third);
    expectLinked(list);
    ryx_http_header_remove(&list, list);
    expectLinked(list);
    EXPECT_EQ(names(list), std::vector<std::string>{"Content-Type-Extra"});
    ryx_http_header_remove(&list, list);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(ryx_http_header_add(nullptr, "a", "b"), nullptr);
    EXPECT_EQ(ryx_http_header_add(&list, nullptr, "b"), nullptr);
}

TEST(RyxHttpHeader, AddCutsLongNameAndValue)
{
    ryx_http_header *list = nullptr;
    const std::string name(300, 'n'), value(2000, 'v');
    ryx_http_header *h = ryx_http_header_add(&list, name.c_str(), value.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->name_len, 255u);
    EXPECT_EQ(h->value_len, 1023u);
    EXPECT_EQ(std::string(h->name), name.substr(0, 255));
    EXPECT_EQ(std::string(h->value), value.substr(0, 1023));
    ryx_http_headers_free(&list);
    EXPECT_EQ(list, nullptr);
}

TEST(RyxHttpHeader, DupCopiesInOrderAndPrintLogs)
{
    ryx_http_header *list = nullptr;
    ryx_http_header_add(&list, "A", "1");
    ryx_http_header_add(&list, "B", "2");
    ryx_http_header *copy = ryx_http_headers_dup(list);
    expectLinked(copy);
    EXPECT_EQ(names(copy), (std::vector<std::string>{"A", "B"}));
    EXPECT_NE(copy, list);
    EXPECT_EQ(ryx_http_headers_dup(nullptr), nullptr);
    LogCapture log;
    ryx_http_header_print(copy);
    EXPECT_EQ(log.lines(), (QStringList{QStringLiteral("[DBG] [http_header] HTTP headers:"),
                                        QStringLiteral("[DBG] [http_header]   A: 1"),
                                        QStringLiteral("[DBG] [http_header]   B: 2")}));
    ryx_http_headers_free(&copy);
    ryx_http_headers_free(&list);
}
