// The response reader fed through the reactor's read path with no connection: a reply
// gives the same outcome however it is split into reads (each read size from 1 byte to
// the whole reply, and uneven patterns), then the peer closes.
#include <gtest/gtest.h>

#include <errno.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "log_capture.h"
#include "ryx_client_http.h"
#include "ryx_client_http_offline.h"

namespace {

struct ReplyCase {
    const char *name;
    std::string reply;
    unsigned flags;
    int error;  // expected error code, 0 for a response
    int status; // expected status of a response
    std::string body;
    std::string streamed;
};

struct Outcome {
    int rc = 0;
    ryx_http_offline_result r{};
    std::string body, streamed;
};

Outcome run(const ReplyCase &c, const std::vector<size_t> &pieces)
{
    Outcome o;
    o.rc = ryx_client_http_read_offline((const uint8_t *)c.reply.data(), c.reply.size(), pieces.data(),
                                        pieces.size(), c.flags, &o.r);
    if (o.r.body)
        o.body.assign((const char *)o.r.body, o.r.body_size);
    if (o.r.streamed)
        o.streamed.assign((const char *)o.r.streamed, o.r.streamed_size);
    free(o.r.body);
    free(o.r.streamed);
    return o;
}

const std::string kHead = "HTTP/1.1 200 OK\r\nServer: test\r\n";

const std::string kChunked = kHead + "Transfer-Encoding: chunked\r\n\r\n";

// A chunked body the reader refuses as a chunk error.
ReplyCase refused_chunks(const char *name, const std::string &chunks)
{
    return {name, kChunked + chunks, 0, RYX_HTTP_ERR_CHUNK, 0, "", ""};
}

const ReplyCase kCases[] = {
    {"known length, bytes after it dropped", kHead + "Content-Length: 11\r\n\r\nhello worldEXTRA", 0, 0, 200,
     "hello world", ""},
    {"chunked with extension and trailers", kHead + "Transfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\nX-Sum: 1\r\n\r\n",
     0, 0, 200, "hello world", ""},
    {"chunked streamed", kHead + "Content-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n\r\nb\r\nhello world\r\n0\r\n\r\n",
     RYX_HTTP_OFFLINE_STREAM, 0, 200, "", "hello world"},
    {"known length with progress", kHead + "Content-Length: 5\r\n\r\nhello", RYX_HTTP_OFFLINE_STREAM, 0, 200, "hello",
     "hello"},
    {"404 without length read to the close", "HTTP/1.1 404 Not Found\r\nServer: test\r\n\r\nnot found here", 0, 0,
     404, "not found here", ""},
    {"status 999 is a reply", "HTTP/1.1 999 Odd\r\nContent-Length: 2\r\n\r\nok", 0, 0, 999, "ok", ""},
    {"204 ends at the headers", "HTTP/1.1 204 No Content\r\nServer: test\r\n\r\n", 0, 0, 204, "", ""},
    {"interim replies skipped", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + kHead +
                                    "Content-Length: 2\r\n\r\nok",
     0, 0, 200, "ok", ""},
    {"302 to https refused", "HTTP/1.1 302 Found\r\nLocation: https://other.invalid/x\r\nContent-Length: 0\r\n\r\n",
     RYX_HTTP_OFFLINE_FOLLOW, EPROTONOSUPPORT, 0, "", ""},
    {"close before the body ends", kHead + "Content-Length: 10\r\n\r\nhalf", 0, RYX_HTTP_ERR_SHORT_BODY, 0, "", ""},
    {"close in a chunk", kHead + "Transfer-Encoding: chunked\r\n\r\n10\r\nhalf", 0, RYX_HTTP_ERR_CHUNK_CLOSED, 0, "",
     ""},
    {"no line end after chunk data", kHead + "Transfer-Encoding: chunked\r\n\r\n5\r\nhelloXX0\r\n\r\n", 0,
     RYX_HTTP_ERR_CHUNK, 0, "", ""},
    {"chunk size of 17 digits", kHead + "Transfer-Encoding: chunked\r\n\r\n10000000000000005\r\nhello\r\n0\r\n\r\n", 0,
     RYX_HTTP_ERR_CHUNK, 0, "", ""},
    {"chunk one byte over the body limit", kHead + "Transfer-Encoding: chunked\r\n\r\nA00001\r\nhello", 0,
     RYX_HTTP_ERR_CHUNK, 0, "", ""},
    {"bad chunk hex", kHead + "Transfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n", 0, RYX_HTTP_ERR_CHUNK, 0,
     "", ""},
    {"length of 1023 characters, as kept", kHead + "Content-Length: " + std::string(1022, '0') + "5\r\n\r\nhello", 0, 0,
     200, "hello", ""},
    {"length longer than it is kept", kHead + "Content-Length: " + std::string(1023, '0') + "5\r\n\r\nhello", 0,
     EMSGSIZE, 0, "", ""},
    {"codings longer than they are kept", kHead + "Transfer-Encoding: " + std::string(1030, ',') + "chunked\r\n\r\n" +
                                              "5\r\nhello\r\n0\r\n\r\n",
     0, EMSGSIZE, 0, "", ""},
    {"NUL in a length", kHead + std::string("Content-Length: 5\0" "999\r\n\r\nhello", 30), 0, EMSGSIZE, 0, "", ""},
    {"NUL in a name", kHead + std::string("X-A\0b: 1\r\nContent-Length: 5\r\n\r\nhello", 36), 0, EMSGSIZE, 0, "",
     ""},
    {"empty length", kHead + "Content-Length: \r\n\r\nhello", 0, EMSGSIZE, 0, "", ""},
    {"two differing lengths", kHead + "Content-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", 0, EMSGSIZE, 0, "", ""},
    {"close before any reply", "", 0, RYX_HTTP_ERR_NO_REPLY, 0, "", ""},
    {"bare LF in the header block", kHead + "X-Note: a\nContent-Length: 5\r\n\r\nhello", 0, EMSGSIZE, 0, "", ""},
    {"bare CR in the header block", kHead + "X-Note: a\rContent-Length: 5\r\n\r\nhello", 0, EMSGSIZE, 0, "", ""},
    {"folded line", kHead + "X-Note: a\r\n b\r\nContent-Length: 5\r\n\r\nhello", 0, EMSGSIZE, 0, "", ""},
    {"line folded with a tab", kHead + "Content-Length: 5\r\nX-Note:\r\n\tb\r\n\r\nhello", 0, EMSGSIZE, 0, "", ""},
    {"blank line start after the status line", "HTTP/1.1 200 OK\r\n Content-Length: 5\r\n\r\nhello", 0, EMSGSIZE,
     0, "", ""},
    refused_chunks("bare LF in a chunk extension", "5;\nPPPPP\r\n0\r\n\r\n"),
    refused_chunks("bare CR in a chunk extension", "5;\rPPPPP\r\n0\r\n\r\n"),
    refused_chunks("bare LF after a chunk size", "5\nhello\r\n0\r\n\r\n"),
    refused_chunks("bare LF in the last chunk line", "5\r\nhello\r\n0;\n\r\n\r\n"),
    refused_chunks("DEL in a chunk extension", "5;a\x7f\r\nhello\r\n0\r\n\r\n"),
    refused_chunks("NUL in a chunk extension", std::string("5;\0\r\nhello\r\n0\r\n\r\n", 17)),
    refused_chunks("bare LF and no CRLF yet", "5\nhello"),
    // Read as the last chunk, it would end the body after "hello", the trailer taking the rest.
    refused_chunks("empty chunk-size line", "5\r\nhello\r\n\r\n5\r\nworld\r\n0\r\n\r\n"),
    {"tab and high bytes in a chunk extension", kChunked + "5;\tn=\"\xe9\"\r\nhello\r\n0\r\n\r\n", 0, 0, 200, "hello",
     ""},
    {"headers past 16 KiB", kHead + "X-Big: " + std::string(16400, 'a') + "\r\n\r\n", 0, EMSGSIZE, 0, "", ""},
    {"headers of exactly 16 KiB", kHead + "X-Big: " + std::string(16384 - kHead.size() - 30, 'a') +
                                      "\r\nContent-Length: 2\r\n\r\nok",
     0, 0, 200, "ok", ""},
};

void expect_case(const ReplyCase &c, const std::vector<size_t> &pieces)
{
    SCOPED_TRACE(testing::Message() << c.name << ", first read " << (pieces.empty() ? 0 : pieces[0]) << " of "
                                    << pieces.size() << " sizes");
    Outcome o = run(c, pieces);
    ASSERT_EQ(o.rc, 0);
    EXPECT_EQ(o.r.outcomes, 1);
    EXPECT_EQ(o.r.error, c.error);
    if (!c.error) {
        EXPECT_EQ(o.r.status, c.status);
        EXPECT_EQ(o.body, c.body);
        EXPECT_EQ(o.streamed, c.streamed);
    }
}

} // namespace

TEST(ClientHttpOffline, every_read_size_gives_the_same_outcome)
{
    for (const ReplyCase &c : kCases) {
        const size_t max = c.reply.size() > 200 ? 64 : c.reply.size() + 1;
        for (size_t piece = 1; piece <= max; piece++)
            expect_case(c, {piece});
        expect_case(c, {});
    }
}

// The next reply can only come once the request went out again: after the whole 3xx. A
// redirect on the same connection reads it from there; one on a new connection fails here
// (no reactor) with ENODEV.
TEST(ClientHttpOffline, redirect_reuses_the_connection_only_when_it_persists)
{
    const std::string next = kHead + "Content-Length: 3\r\n\r\nend";
    struct Row {
        const char *name;
        std::string moved, next;
        int error;
    } rows[] = {
        {"HTTP/1.1", "HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 5\r\n\r\nmoved", next, 0},
        {"HTTP/1.1 close", "HTTP/1.1 302 Found\r\nLocation: /next\r\nConnection: close\r\nContent-Length: 0\r\n\r\n",
         next, ENODEV},
        {"HTTP/1.1 close first", "HTTP/1.1 302 Found\r\nLocation: /next\r\nConnection: close, TE\r\nContent-Length: 0\r\n\r\n",
         next, ENODEV},
        // A body read to the close is no reply on a kept connection, whatever it looks like.
        {"HTTP/1.1 read to the close", "HTTP/1.1 302 Found\r\nLocation: /next\r\n\r\n", next, ENODEV},
        {"HTTP/1.0", "HTTP/1.0 302 Found\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n", next, ENODEV},
        {"HTTP/1.0 keep-alive",
         "HTTP/1.0 302 Found\r\nLocation: /next\r\nConnection: Keep-Alive\r\nContent-Length: 0\r\n\r\n", next, 0},
        {"HTTP/1.0 keep-alive and close",
         "HTTP/1.0 302 Found\r\nLocation: /next\r\nConnection: keep-alive, close\r\nContent-Length: 0\r\n\r\n", next,
         ENODEV},
        // Kept, then closed before a byte of the next reply: sent once more on a new connection.
        {"HTTP/1.1 closed", "HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n", "", ENODEV},
        // Closed in the middle of the next reply: that is no reply.
        {"HTTP/1.1 closed in the reply", "HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n",
         "HTTP/1.1 2", RYX_HTTP_ERR_NO_REPLY},
    };
    for (const Row &row : rows) {
        const ReplyCase c = {row.name, row.moved + row.next, RYX_HTTP_OFFLINE_FOLLOW, row.error, 200, "end", ""};
        for (size_t piece : {size_t(1), size_t(2), size_t(64)})
            expect_case(c, {row.moved.size(), piece});
    }
    const std::string moved = rows[0].moved;
    const ReplyCase c = {"302", moved + next, RYX_HTTP_OFFLINE_FOLLOW, 0, 200, "end", ""};
    Outcome o = run(c, {moved.size() - 5, 5, 64}); // the headers alone first: a new connection
    EXPECT_EQ(o.r.outcomes, 1);
    EXPECT_EQ(o.r.error, ENODEV);
}

// A streamed body may reach the body limit, not pass it.
TEST(ClientHttpOffline, streamed_body_reaches_the_limit_and_not_past_it)
{
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
    const std::string limit(RYX_HTTP_BODY_MAX, 's');
    expect_case({"10 MiB", head + "Content-Length: " + std::to_string(limit.size()) + "\r\n\r\n" + limit,
                 RYX_HTTP_OFFLINE_STREAM, 0, 200, "", limit},
                {});
    expect_case({"10 MiB and a byte", head + "\r\n" + limit + "s", RYX_HTTP_OFFLINE_STREAM, EFBIG, 0, "", ""}, {});
}

TEST(ClientHttpOffline, uneven_reads_give_the_same_outcome)
{
    const std::vector<size_t> patterns[] = {{1, 2, 3}, {7, 1}, {2, 31, 1, 5}, {16, 1, 1}};
    for (const ReplyCase &c : kCases)
        for (const auto &p : patterns)
            expect_case(c, p);
}

// Bodies from 64 KiB up go back to a per-thread pool and come out again for the next ones on
// this thread: the same size, one byte more (the kept buffer has no room left for the closing
// NUL, so it must not be taken) and a smaller one, each with its own bytes.
TEST(ClientHttpOffline, bodies_in_reused_buffers_come_out_whole)
{
    const size_t sizes[] = {70000, 70000, 70001, 65536, 140000, 70001};
    for (size_t i = 0; i < sizeof(sizes) / sizeof(sizes[0]); i++) {
        std::string body(sizes[i], '\0');
        for (size_t j = 0; j < body.size(); j++)
            body[j] = (char)('a' + (j * 7 + i) % 26);
        const ReplyCase c = {"pooled", kHead + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
                             0, 0, 200, body, ""};
        SCOPED_TRACE(testing::Message() << "body " << i << " of " << sizes[i] << " bytes");
        expect_case(c, {});
    }
}

// With the debug lines on, a redirect's log lines ("Parsed response header", "Redirect to",
// "Reusing connection", "Need new connection") show neither what some reader takes for a
// Location's user information nor a byte outside 0x20-0x7E: for Locations that RFC 3986
// reads without user information but a browser-style reader (or a tool that adds "http://"
// to a URL without a scheme) reads as user:password@host, for a password holding an '@',
// and for a host with bytes above 0x7F. Offline, a redirect to a new connection ends with
// ENODEV, one on the kept connection with the close that follows.
TEST(HttpReplyOffline, RedirectLogShowsNoUserInformationNorRawByte)
{
    const char *user = "usrt0k", *password = "s3cr3t";
    const std::string info = std::string(user) + ":" + password + "@";
    const std::string cases[] = {
        "http:\t//" + info + "h.test/",
        "http:/\x01/" + info + "h.test/",
        "\x01//" + info + "h.test/x",
        "http:/" + info + "h.test/",
        "http:" + info + "h.test/",
        "http:\\" + info + "h.test/",
        "http:\\\\" + info + "h.test/",
        info + "h.test",
        "/\\" + info + "h.test/",
        "//" + info + "h.test/",
        "http://" + info + "h\xC3\xA9.test/",
        "http://" + info + "h.test/x\x7F",
        std::string("ftp://") + user + ":p@" + password + "@h.test/", // an '@' in the password
        std::string("http://") + user + ":p@" + password + "@h.test/",
        std::string("http:/") + user + ":p@" + password + "@h.test/",
    };
    ryx_client_http_set_debug_more(true);
    for (const std::string &location : cases) {
        const std::string reply = "HTTP/1.1 302 Found\r\nLocation: " + location +
                                  "\r\nX-Note: a\x01" "b\xC3\xA9\r\nContent-Length: 0\r\n\r\n";
        ryx_test::LogCapture log;
        ryx_http_offline_result r{};
        ASSERT_EQ(ryx_client_http_read_offline((const uint8_t *)reply.data(), reply.size(), nullptr, 0,
                                               RYX_HTTP_OFFLINE_FOLLOW, &r),
                  0);
        free(r.body);
        free(r.streamed);
        EXPECT_EQ(r.outcomes, 1) << location;
        const QStringList lines = log.lines();
        EXPECT_GE(log.indexOf(QStringLiteral("Parsed response header: 'Location: ")), 0) << location;
        EXPECT_GE(log.indexOf(QStringLiteral("Redirect to: ")), 0) << location;
        EXPECT_GE(log.indexOf(QStringLiteral("Parsed response header: 'X-Note: a\\x01b\\xC3\\xA9'")), 0) << location;
        for (const QString &line : lines) {
            EXPECT_FALSE(line.contains(QLatin1String(user)) || line.contains(QLatin1String(password)))
                << location << ": " << line.toStdString();
            for (QChar ch : line)
                EXPECT_TRUE(ch.unicode() >= 0x20 && ch.unicode() <= 0x7E) << location << ": " << line.toStdString();
        }
    }
    ryx_client_http_set_debug_more(false);
}
