// HTTP client against nginx and a misbehaving Python server on 127.0.0.1: exact bodies,
// redirects, chunked bodies, timeouts and the request texts as the server read them.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <QUrl>

#include "http_test_servers.h"
#include "resolver_seam.h"
#include "log_capture.h"
#include "ryx_client_http.h"
#include "ryx_client_http_offline.h"
#include "ryx_events.h"

using namespace ryx_test;

namespace {

struct Outcome {
    std::mutex m;
    std::condition_variable cv;
    int calls = 0;
    bool error = false;
    int code = 0;
    int status = 0;
    std::string body;
    bool body_null = false;
    std::string content_type;
    std::string progress;
    size_t progress_calls = 0;

    bool wait(int ms)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return calls > 0; });
    }
    // Waits for the outcome, then a little longer to see that no second one follows.
    bool settle(int ms)
    {
        bool got = wait(ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        return got;
    }
};

void onResponse(void *body, size_t size, void *arg, http_status_code status)
{
    Outcome *o = (Outcome *)arg;
    std::lock_guard<std::mutex> lock(o->m);
    o->calls++;
    o->status = status;
    o->body_null = body == nullptr;
    if (body)
        o->body.assign((const char *)body, size);
    o->cv.notify_all();
}

void onFull(void *body, size_t size, ryx_http_header *headers, void *arg, http_status_code status)
{
    Outcome *o = (Outcome *)arg;
    ryx_http_header *ct = ryx_http_header_find(headers, "Content-Type");
    {
        std::lock_guard<std::mutex> lock(o->m);
        o->content_type = ct ? ct->value : "";
    }
    onResponse(body, size, arg, status);
}

void onError(int code, void *arg)
{
    Outcome *o = (Outcome *)arg;
    std::lock_guard<std::mutex> lock(o->m);
    o->calls++;
    o->error = true;
    o->code = code;
    o->cv.notify_all();
}

void onProgress(void *data, size_t size, size_t total, void *arg)
{
    (void)total;
    Outcome *o = (Outcome *)arg;
    std::lock_guard<std::mutex> lock(o->m);
    o->progress_calls++;
    if (data)
        o->progress.append((const char *)data, size);
}

// Outcomes of many requests at once.
struct Tally {
    std::mutex m;
    std::condition_variable cv;
    int calls = 0;
    int timeouts = 0;

    bool waitFor(int count, int ms)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return calls >= count; });
    }
};

void tallyError(int code, void *arg)
{
    Tally *t = (Tally *)arg;
    std::lock_guard<std::mutex> lock(t->m);
    t->calls++;
    t->timeouts += code == ETIMEDOUT;
    t->cv.notify_all();
}

void tallyResponse(void *, size_t, void *arg, http_status_code)
{
    tallyError(0, arg);
}

class ClientHttp : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(ryx_events_init(2, 0), 0);
        ASSERT_EQ(ryx_events_start(), 0);
        ryx_client_http_set_params(2000, 1500, 1048576);
    }
    static void TearDownTestSuite()
    {
        ryx_events_stop_all();
        ryx_events_deinit();
    }
    static void get(Outcome &o, quint16 port, const char *path, const char *headers = nullptr)
    {
        ryx_client_http_request(nullptr, "127.0.0.1", port, "GET", nullptr, path, nullptr, 0, nullptr, onResponse,
                                onError, &o, headers);
    }
    static void getFull(Outcome &o, quint16 port, const char *path, bool follow = true)
    {
        ryx_client_http_request_full(nullptr, "127.0.0.1", port, "GET", nullptr, path, nullptr, 0, "sid=k3y",
                                     onFull, onError, &o, nullptr, follow);
    }
};

QByteArray randomBytes(int size, unsigned seed)
{
    std::mt19937 gen(seed);
    QByteArray bytes(size, 0);
    for (int i = 0; i < size; i++)
        bytes[i] = (char)(gen() & 0xFF);
    return bytes;
}

// A loopback listener that never accepts, its backlog filled by connects: the kernel drops the
// SYN of the next connect, which then waits through its retransmissions (seconds). up() is
// false unless a probe connect is still pending after 300 ms, so a test sees that it waits.
class HangingListener
{
public:
    HangingListener()
    {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_listener < 0 || bind(m_listener, (sockaddr *)&addr, sizeof(addr)) != 0 || listen(m_listener, 0) != 0 ||
            getsockname(m_listener, (sockaddr *)&addr, &len) != 0)
            return;
        m_port = ntohs(addr.sin_port);
        for (int i = 0; i < 8; i++)
            m_fds.push_back(s_connectNonBlocking(addr));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const int probe = s_connectNonBlocking(addr);
        m_fds.push_back(probe);
        pollfd p = {probe, POLLOUT, 0};
        m_up = probe >= 0 && poll(&p, 1, 300) == 0;
    }
    ~HangingListener()
    {
        for (int fd : m_fds)
            ::close(fd);
        if (m_listener >= 0)
            ::close(m_listener);
    }
    bool up() const { return m_up; }
    quint16 port() const { return m_port; }

private:
    static int s_connectNonBlocking(const sockaddr_in &addr)
    {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd >= 0)
            connect(fd, (const sockaddr *)&addr, sizeof(addr));
        return fd;
    }
    int m_listener = -1;
    quint16 m_port = 0;
    std::vector<int> m_fds;
    bool m_up = false;
};

std::string gunzip(const std::string &in)
{
    z_stream z{};
    inflateInit2(&z, 16 + MAX_WBITS);
    std::string out;
    char buf[65536];
    z.next_in = (Bytef *)in.data();
    z.avail_in = (uInt)in.size();
    int rc;
    do {
        z.next_out = (Bytef *)buf;
        z.avail_out = sizeof(buf);
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buf, sizeof(buf) - z.avail_out);
    } while (rc == Z_OK);
    inflateEnd(&z);
    return rc == Z_STREAM_END ? out : std::string("<bad gzip>");
}

} // namespace

TEST_F(ClientHttp, NginxBodiesAreByteExact)
{
    NginxServer nginx;
    ASSERT_TRUE(nginx.up()) << nginx.errorLog().constData();
    // 700001 after the larger ones: a body in a reused, larger buffer of other bytes.
    const int sizes[] = {0, 8191, 8192, 8193, 1048576, 1048577, 700001, 10485760};
    for (int size : sizes) {
        const QByteArray body = randomBytes(size, (unsigned)size);
        const QString name = QStringLiteral("b%1.bin").arg(size);
        nginx.publish(name, body);
        Outcome o;
        get(o, nginx.port(), name.toUtf8().constData());
        ASSERT_TRUE(o.settle(20000)) << size;
        EXPECT_EQ(o.calls, 1) << size;
        EXPECT_FALSE(o.error) << size << " code " << o.code;
        EXPECT_EQ(o.status, 200) << size;
        EXPECT_EQ(o.body.size(), (size_t)size);
        EXPECT_TRUE(o.body == body.toStdString()) << size;
    }
}

TEST_F(ClientHttp, NginxStatusesAndRedirects)
{
    NginxServer nginx;
    ASSERT_TRUE(nginx.up()) << nginx.errorLog().constData();
    nginx.publish(QStringLiteral("final.txt"), "landed");
    struct Case {
        const char *path;
        bool follow;
        bool error;
        int code_or_status;
        const char *body;
    } cases[] = {
        {"/empty204", true, false, 204, ""},
        {"/r1", true, false, 200, "landed"},        // five redirects on one connection
        {"/r0", true, true, RYX_HTTP_ERR_REDIRECTS, ""}, // the sixth fails
        {"/r5", false, false, 302, nullptr},        // not followed: the 302 itself
        {"/missing", true, false, 404, nullptr},    // error statuses are responses with their body
    };
    for (const Case &c : cases) {
        Outcome o;
        getFull(o, nginx.port(), c.path, c.follow);
        ASSERT_TRUE(o.settle(10000)) << c.path;
        EXPECT_EQ(o.calls, 1) << c.path;
        EXPECT_EQ(o.error, c.error) << c.path << " code " << o.code;
        EXPECT_EQ(c.error ? o.code : o.status, c.code_or_status) << c.path;
        if (c.body)
            EXPECT_EQ(o.body, c.body) << c.path;
        else
            EXPECT_NE(o.body.find("nginx"), std::string::npos) << c.path;
    }
}

// A redirect that nginx builds from the request's Host ("http://$http_host/...") leads back
// to the port the request went to only when the Host names it (the port is not 80), on the
// kept connection and on a new one alike; the body is the Host value nginx read.
TEST_F(ClientHttp, NginxRedirectBuiltFromTheHostComesBackToThePort)
{
    NginxServer nginx;
    ASSERT_TRUE(nginx.up()) << nginx.errorLog().constData();
    const std::string host = "127.0.0.1:" + std::to_string(nginx.port());
    for (const char *path : {"/seen_host", "/hop_kept", "/hop_closed"}) {
        Outcome o;
        getFull(o, nginx.port(), path);
        ASSERT_TRUE(o.settle(10000)) << path;
        EXPECT_EQ(o.calls, 1) << path;
        EXPECT_FALSE(o.error) << path << " code " << o.code;
        EXPECT_EQ(o.status, 200) << path;
        EXPECT_EQ(o.body, host) << path;
    }
}

TEST_F(ClientHttp, NginxGzipIsChunkedAndDecodesToTheFile)
{
    NginxServer nginx;
    ASSERT_TRUE(nginx.up());
    std::string text;
    for (int i = 0; i < 5000; i++)
        text += "line " + std::to_string(i) + " of the compressible test text\n";
    nginx.publish(QStringLiteral("gz/text.txt"), QByteArray::fromStdString(text));
    Outcome o;
    get(o, nginx.port(), "/gz/text.txt", "Accept-Encoding: gzip\r\n");
    ASSERT_TRUE(o.settle(10000));
    ASSERT_FALSE(o.error) << o.code;
    EXPECT_LT(o.body.size(), text.size() / 4);
    EXPECT_EQ(gunzip(o.body), text);
}

TEST_F(ClientHttp, NginxSlowBodyKeepsTheReadTimerArmed)
{
    // 160 KiB at 64 KiB/s: about 2.5 s in all, longer than the 1.5 s read limit, never silent for it.
    NginxServer nginx;
    ASSERT_TRUE(nginx.up());
    const QByteArray body = randomBytes(160 * 1024, 7);
    nginx.publish(QStringLiteral("slow/body.bin"), body);
    Outcome o;
    get(o, nginx.port(), "/slow/body.bin");
    ASSERT_TRUE(o.settle(15000));
    EXPECT_FALSE(o.error) << o.code;
    EXPECT_TRUE(o.body == body.toStdString());
}

TEST_F(ClientHttp, StreamingHandsTheBodyOverInPiecesAndCompletesOnce)
{
    NginxServer nginx;
    ASSERT_TRUE(nginx.up());
    const QByteArray body = randomBytes(1048577, 11);
    nginx.publish(QStringLiteral("stream.bin"), body);
    Outcome o;
    ryx_client_http_request_async(nullptr, "127.0.0.1", nginx.port(), "GET", nullptr, "/stream.bin", nullptr, 0,
                                  nullptr, onFull, onError, nullptr, onProgress, &o, nullptr, false);
    ASSERT_TRUE(o.settle(20000));
    EXPECT_EQ(o.calls, 1);
    EXPECT_FALSE(o.error) << o.code;
    EXPECT_TRUE(o.body_null);
    EXPECT_GT(o.progress_calls, 1u);
    EXPECT_TRUE(o.progress == body.toStdString());
}

TEST_F(ClientHttp, InterruptedStreamLogsHowMuchCame)
{
    MisbehavingServer server;
    ASSERT_NE(server.port(), 0);
    LogCapture log;
    Outcome o;
    ryx_client_http_request_async(nullptr, "127.0.0.1", server.port(), "GET", nullptr, "/stream_reset", nullptr, 0,
                                  nullptr, onFull, onError, nullptr, onProgress, &o, nullptr, false);
    ASSERT_TRUE(o.settle(5000));
    EXPECT_EQ(o.calls, 1);
    EXPECT_EQ(o.code, RYX_HTTP_ERR_STREAM_SOCKET);
    EXPECT_EQ(o.progress, std::string(40, 's'));
    EXPECT_EQ(log.lines(QStringLiteral("INF"))
                  .filter(QStringLiteral("[ryx_client_http] Streaming completion: 40.0% (40 of 100 bytes)"))
                  .size(),
              1)
        << log.lines().join('\n').toStdString();
}

// Below the streaming threshold the body is kept whole, and received straight into its
// buffer once its length is known: the progress callback still sees every byte once.
TEST_F(ClientHttp, ProgressOfAKeptBodyShowsEveryByteOnce)
{
    NginxServer nginx;
    ASSERT_TRUE(nginx.up());
    const QByteArray body = randomBytes(160 * 1024, 13);
    nginx.publish(QStringLiteral("slow/kept.bin"), body);
    Outcome o;
    ryx_client_http_request_async(nullptr, "127.0.0.1", nginx.port(), "GET", nullptr, "/slow/kept.bin", nullptr, 0,
                                  nullptr, onFull, onError, nullptr, onProgress, &o, nullptr, false);
    ASSERT_TRUE(o.settle(15000));
    EXPECT_EQ(o.calls, 1);
    EXPECT_FALSE(o.error) << o.code;
    EXPECT_TRUE(o.body == body.toStdString());
    EXPECT_GT(o.progress_calls, 1u);
    EXPECT_TRUE(o.progress == body.toStdString());
}

TEST_F(ClientHttp, MisbehavingRepliesEndAsTheyShould)
{
    MisbehavingServer server;
    ASSERT_NE(server.port(), 0);
    const std::string longBody(100000, 'b');
    struct Case {
        const char *path;
        bool error;
        int code_or_status;
        const char *body;
    } cases[] = {
        {"/bytewise", false, 200, "0123456789"},
        {"/huge_header", true, EMSGSIZE, ""},
        {"/no_status_line", true, EMSGSIZE, ""},
        {"/status_099", true, EMSGSIZE, ""},
        {"/interim_103", false, 200, "final"},
        {"/half_body", true, RYX_HTTP_ERR_SHORT_BODY, ""},
        {"/close_at_once", true, RYX_HTTP_ERR_NO_REPLY, ""},
        {"/extra_after_body", false, 200, "exact"},
        {"/extra_after_long_body", false, 200, longBody.c_str()},
        {"/te_and_length", false, 200, "hello"},
        {"/chunk_ext", false, 200, "zzzzzzzzzzzzzzzzzzzzzzzzzz"},
        {"/chunk_bad_hex", true, RYX_HTTP_ERR_CHUNK, ""},
        {"/chunk_no_crlf", true, RYX_HTTP_ERR_CHUNK, ""},
        {"/chunk_long_line", true, RYX_HTTP_ERR_CHUNK, ""},
        {"/chunk_trailers", false, 200, "wikipedia"},
        {"/chunk_closed_mid", true, RYX_HTTP_ERR_CHUNK_CLOSED, ""},
        {"/silence", true, ETIMEDOUT, ""},
        {"/slow_drip", false, 200, "dddddddddddddddddddd"},
        {"/redirect_late_body", false, 200, "hello"},
        {"/redirect_close_second_line", false, 200, "hello"},
        {"/http10_redirect", false, 200, "target"},           // HTTP/1.0 closes: a new connection
        {"/http10_keep_alive_redirect", false, 200, "kept"},  // kept: the same connection
        {"/redirect_then_close", false, 200, "hello"},        // kept, but closed: sent again on a new one
        {"/close_chain_1", false, 200, "end of chain"},       // so is each request of a chain, once
        {"/redirect_folded_close", true, EMSGSIZE, ""},       // a folded line is refused, not a reuse
        {"/location_folded", true, EMSGSIZE, ""},
        {"/location_bare_lf", true, EMSGSIZE, ""},
        {"/https_location", true, EPROTONOSUPPORT, ""},
        {"/length_not_digits", true, EMSGSIZE, ""},
        {"/two_lengths", true, EMSGSIZE, ""},
        {"/status_204", false, 204, ""},
        {"/status_304", false, 304, ""},
        {"/length_zero", false, 200, ""},
        {"/error_known_length", false, 404, "not here"},
        {"/error_until_close", false, 404, "not found here"}, // any status: the body ends with the close
        {"/until_close", false, 200, "body until close"},
        {"/skip_prefix", false, 200, "after"},
    };
    for (const Case &c : cases) {
        Outcome o;
        auto started = std::chrono::steady_clock::now();
        getFull(o, server.port(), c.path);
        ASSERT_TRUE(o.settle(8000)) << c.path;
        EXPECT_EQ(o.calls, 1) << c.path;
        EXPECT_EQ(o.error, c.error) << c.path << " code " << o.code << " status " << o.status;
        EXPECT_EQ(c.error ? o.code : o.status, c.code_or_status) << c.path;
        EXPECT_EQ(o.body, c.body) << c.path;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        EXPECT_LT(ms.count(), 3000) << c.path; // nothing waits much past the read limit (1.5 s)
    }
    EXPECT_EQ(server.sinkCount(), "0"); // the https target never got a byte
}

// Transfer codings in any case and over several lines are one list: chunked alone is
// decoded; a coding the client does not undo, a name with a blank before its colon, a bare
// CR or LF in the header block, a folded line, or a Connection value longer than it is kept,
// is refused, and so is a chunk-size line with a control character other than HTAB before
// its CRLF. Never the chunk framing as the body, never a wait for the read limit, whether
// the server closes after the reply or keeps the connection.
TEST_F(ClientHttp, TransferCodingsAreDecodedOrRefused)
{
    MisbehavingServer server;
    ASSERT_NE(server.port(), 0);
    struct Case {
        const char *name;
        int error; // 0: the body "hello"
    } cases[] = {
        {"te_upper", 0},
        {"te_capital", 0},
        {"te_capital_and_length", 0},
        {"te_empty_line_then_chunked", 0},
        {"te_list_blanks", 0},
        {"te_gzip_line_chunked_line", EMSGSIZE},
        {"te_gzip_chunked", EMSGSIZE},
        {"te_chunked_gzip", EMSGSIZE},
        {"te_chunked_twice", EMSGSIZE},
        {"te_gzip", EMSGSIZE},
        {"te_space_colon", EMSGSIZE},
        {"length_space_colon", EMSGSIZE},
        {"bare_lf_before_te", EMSGSIZE},
        {"bare_lf_before_length", EMSGSIZE},
        {"bare_cr_before_te", EMSGSIZE},
        {"chunk_ext_bare_lf", RYX_HTTP_ERR_CHUNK},
        {"chunk_ext_bare_cr", RYX_HTTP_ERR_CHUNK},
        {"chunk_size_bare_lf", RYX_HTTP_ERR_CHUNK},
        {"chunk_ext_control", RYX_HTTP_ERR_CHUNK},
        {"last_chunk_bare_lf", RYX_HTTP_ERR_CHUNK},
        {"chunk_ext_tab", 0},
        {"chunk_ext_blanks", 0},
        {"chunk_ext_tab_before", 0},
        {"chunk_ext_two_spaced", 0},
        {"chunk_size_trailing_blank", RYX_HTTP_ERR_CHUNK},
        {"chunk_size_blank_inside", RYX_HTTP_ERR_CHUNK},
        {"te_folded_gzip", EMSGSIZE},
        {"te_folded_onto_empty", EMSGSIZE},
        {"te_tab_folded", EMSGSIZE},
        {"connection_too_long", EMSGSIZE},
    };
    for (const Case &c : cases) {
        for (const char *end : {"_close", "_open"}) {
            const std::string path = std::string("/") + c.name + end;
            Outcome o;
            getFull(o, server.port(), path.c_str());
            ASSERT_TRUE(o.settle(8000)) << path;
            EXPECT_EQ(o.calls, 1) << path;
            EXPECT_EQ(o.error, c.error != 0) << path << " code " << o.code << " body '" << o.body << "'";
            if (c.error)
                EXPECT_EQ(o.code, c.error) << path;
            else
                EXPECT_EQ(o.status, 200) << path;
            // A reply read to the close would end in ETIMEDOUT on the kept connection.
            EXPECT_EQ(o.body, c.error ? "" : "hello") << path;
        }
    }
}

// The refused size line is logged with its control bytes escaped: a bare LF in it starts no
// log line of its own.
TEST_F(ClientHttp, RefusedChunkLineIsLoggedOnOneLine)
{
    MisbehavingServer server;
    ASSERT_NE(server.port(), 0);
    LogCapture log;
    Outcome o;
    getFull(o, server.port(), "/chunk_ext_bare_lf_close");
    ASSERT_TRUE(o.settle(5000));
    EXPECT_EQ(o.code, RYX_HTTP_ERR_CHUNK);
    const QStringList lines = log.lines();
    EXPECT_EQ(lines.filter(QStringLiteral("[WRN] [ryx_client_http] Invalid chunk size hex: '5;\\x0APPPPP\\x0D")).size(), 1)
        << lines.join('\n').toStdString();
    for (const QString &line : lines)
        EXPECT_FALSE(line.startsWith(QStringLiteral("PPPPP"))) << line.toStdString();
}

// The server writes the whole reply and closes at once: the hang-up comes while most of the
// body still waits in the kernel's buffer, and all of it must be read before the close.
TEST_F(ClientHttp, BodiesThatEndWithTheConnectionArriveWhole)
{
    MisbehavingServer server;
    ASSERT_NE(server.port(), 0);
    const std::string mib = pattern(1 << 20);
    struct Case {
        const char *path;
        bool stream;
    } cases[] = {
        {"/mib_until_close", false}, {"/mib_until_close", true},   {"/mib_length_close", false},
        {"/mib_chunked_close", false}, {"/mib_chunked_close", true},
    };
    for (const Case &c : cases) {
        for (int round = 0; round < 3; round++) {
            Outcome o;
            if (c.stream)
                ryx_client_http_request_async(nullptr, "127.0.0.1", server.port(), "GET", nullptr, c.path, nullptr,
                                              0, nullptr, onFull, onError, nullptr, onProgress, &o, nullptr, false);
            else
                getFull(o, server.port(), c.path);
            ASSERT_TRUE(o.settle(10000)) << c.path;
            EXPECT_EQ(o.calls, 1) << c.path;
            ASSERT_FALSE(o.error) << c.path << " stream " << c.stream << " code " << o.code;
            EXPECT_EQ(o.status, 200);
            const std::string &got = c.stream ? o.progress : o.body;
            EXPECT_EQ(got.size(), mib.size()) << c.path << " stream " << c.stream;
            EXPECT_TRUE(got == mib) << c.path << " stream " << c.stream;
        }
    }
}

TEST_F(ClientHttp, ParallelBodiesThatEndWithTheConnectionArriveWhole)
{
    MisbehavingServer server;
    ASSERT_NE(server.port(), 0);
    const std::string body = pattern(10 << 20);
    std::vector<Outcome> outcomes(12);
    // 120 MiB through two workers: an emulated worker beside a busy processor may leave a
    // connection unread longer than the suite's read limit, which is not what is tested.
    const ryx_http_timeouts limits = {10000, 20000, 0};
    for (Outcome &o : outcomes)
        ryx_client_http_request_timed(nullptr, "127.0.0.1", server.port(), "GET", nullptr, "/tenmib_until_close",
                                      nullptr, 0, nullptr, onResponse, onError, &o, nullptr, &limits);
    size_t whole = 0;
    for (Outcome &o : outcomes) {
        ASSERT_TRUE(o.settle(30000));
        EXPECT_EQ(o.calls, 1);
        EXPECT_FALSE(o.error) << o.code;
        EXPECT_EQ(o.status, 200);
        EXPECT_EQ(o.body.size(), body.size());
        whole += o.body == body;
    }
    EXPECT_EQ(whole, outcomes.size());
}

TEST_F(ClientHttp, RequestTextsAsTheServerReadThem)
{
    MisbehavingServer server;
    ASSERT_NE(server.port(), 0);
    const std::string pad1023 = "X-Pad: " + std::string(1023 - 21 - 9, 'p') + "\r\n";
    // The port is not 80: the Host line names it.
    const QByteArray host = "\r\nHost: 127.0.0.1:" + QByteArray::number(server.port()) + "\r\n";
    struct Case {
        const char *method;
        const char *content_type;
        const char *path;
        QByteArray body;
        const char *cookie;
        const char *headers;
        QByteArray expected;
    } cases[] = {
        // A request header block of 1023 characters, the most it may have: User-Agent and this line.
        {"GET", nullptr, "ok", "", nullptr, pad1023.c_str(),
         "GET /ok HTTP/1.1" + host + "User-Agent: Mozilla\r\n" + pad1023.c_str() + "\r\n"},
        {"GET", nullptr, "ok/p", "a=1&b=2", nullptr, nullptr,
         "GET /ok/p?a=1&b=2 HTTP/1.1" + host + "User-Agent: Mozilla\r\n\r\n"},
        {"GET", nullptr, "/ok", QByteArray("a b\x00\xff", 5), nullptr, nullptr,
         "GET /ok?a%20b%00%FF HTTP/1.1" + host + "User-Agent: Mozilla\r\n\r\n"},
        {"POST", nullptr, "ok", "x=1", nullptr, "X-Trace: 7\r\n",
         "POST /ok HTTP/1.1" + host + "Content-Length: 3\r\nX-Trace: 7\r\n\r\nx=1"},
        {"POST", "text/plain", "ok", QByteArray("\x00\x01\x02zz", 5), "sid=k3y", nullptr,
         "POST /ok HTTP/1.1" + host + "Content-Type: text/plain\r\nContent-Length: 5\r\nCookie: sid=k3y\r\n\r\n" +
             QByteArray("\x00\x01\x02zz", 5)},
    };
    int n = 0;
    for (const Case &c : cases) {
        Outcome o;
        ryx_client_http_request(nullptr, "127.0.0.1", server.port(), c.method, c.content_type, c.path,
                                c.body.constData(), (size_t)c.body.size(), c.cookie, onResponse, onError, &o,
                                c.headers);
        ASSERT_TRUE(o.settle(5000)) << c.path;
        EXPECT_FALSE(o.error) << o.code;
        EXPECT_EQ(o.body, "hello");
        EXPECT_EQ(server.request(++n), c.expected) << n;
    }
}

// The Host line of a request to each port: the port unless it is 80, an IPv6 literal in
// brackets (RFC 3986), here without a connection.
TEST(ClientHttpRequestText, HostNamesThePortUnlessItIs80)
{
    struct Case {
        const char *host;
        uint16_t port;
        const char *line;
    } cases[] = {
        {"127.0.0.1", 80, "Host: 127.0.0.1\r\n"},
        {"127.0.0.1", 29196, "Host: 127.0.0.1:29196\r\n"},
        {"mirror.example.test", 443, "Host: mirror.example.test:443\r\n"}, // plain HTTP: 443 is no default
        {"mirror.example.test", 8080, "Host: mirror.example.test:8080\r\n"},
        {"::1", 80, "Host: [::1]\r\n"},
        {"2001:db8::7", 8080, "Host: [2001:db8::7]:8080\r\n"},
        {"[2001:db8::7]", 8080, "Host: [2001:db8::7]:8080\r\n"},
    };
    for (const Case &c : cases) {
        char *text = nullptr;
        size_t size = 0;
        ASSERT_EQ(ryx_client_http_build_request(c.host, c.port, "GET", nullptr, "ok", nullptr, 0, nullptr, nullptr,
                                                &text, &size),
                  0)
            << c.host;
        EXPECT_EQ(std::string(text, size), std::string("GET /ok HTTP/1.1\r\n") + c.line + "User-Agent: Mozilla\r\n\r\n")
            << c.host << " port " << c.port;
        free(text);
    }
}

// Python's http.server speaks HTTP/1.0 and closes after each reply: the 301 from a folder
// path to the path with a slash is followed on a new connection.
TEST_F(ClientHttp, PythonHttpServerFolderRedirectIsFollowed)
{
    TempDir dir;
    dir.write(QStringLiteral("docs/readme-7f3.txt"), "x");
    QProcess python;
    const QStringList args = {QStringLiteral("-u"),        QStringLiteral("-m"),     QStringLiteral("http.server"),
                              QStringLiteral("0"),         QStringLiteral("--bind"), QStringLiteral("127.0.0.1"),
                              QStringLiteral("--directory"), dir.path()};
    python.start(QStringLiteral(RYX_PYTHON3), args);
    ASSERT_TRUE(python.waitForReadyRead(10000));
    // "Serving HTTP on 127.0.0.1 port 40123 (http://127.0.0.1:40123/) ..."
    const QList<QByteArray> words = python.readLine().split(' ');
    const int at = words.indexOf("port");
    ASSERT_GE(at, 0);
    const quint16 port = words.value(at + 1).toUShort();
    ASSERT_NE(port, 0);
    Outcome o;
    getFull(o, port, "/docs");
    ASSERT_TRUE(o.settle(5000));
    EXPECT_EQ(o.calls, 1);
    EXPECT_FALSE(o.error) << o.code;
    EXPECT_EQ(o.status, 200);
    EXPECT_NE(o.body.find("readme-7f3.txt"), std::string::npos) << o.body;
    python.kill();
    python.waitForFinished(3000);
}

// A kept connection closed right after a redirect: a GET goes once more on a new connection
// (the table above), once for each request of the chain, which the redirect limit still ends;
// a POST, which the server may have acted on, is not sent again at all.
TEST_F(ClientHttp, ClosedKeptConnectionSendsAGetAgainOnceAndAPostNever)
{
    struct Case {
        const char *method;
        const char *path;
        int requests; // read by the server; those sent on the closed connection are not
        bool too_many_redirects;
    } cases[] = {
        {"POST", "redirect_then_close", 1, false},
        {"GET", "redirect_then_close_self", 1 + RYX_HTTP_REDIRECTS_MAX, true},
    };
    for (const Case &c : cases) {
        MisbehavingServer server;
        ASSERT_NE(server.port(), 0);
        Outcome o;
        ryx_client_http_request_full(nullptr, "127.0.0.1", server.port(), c.method, "text/plain", c.path, "x=1", 3,
                                     nullptr, onFull, onError, &o, nullptr, true);
        ASSERT_TRUE(o.settle(5000)) << c.path;
        EXPECT_EQ(o.calls, 1) << c.path;
        EXPECT_TRUE(o.error) << c.path << " status " << o.status << " '" << o.body << "'";
        EXPECT_EQ(o.code == RYX_HTTP_ERR_REDIRECTS, c.too_many_redirects) << c.path << " code " << o.code;
        EXPECT_EQ(server.requestCount(), c.requests) << c.path;
    }
}

// Credentials of the caller's lines go to the origin they were meant for only.
TEST_F(ClientHttp, RedirectToAnotherOriginDropsCredentialLines)
{
    MisbehavingServer server;
    ASSERT_NE(server.port(), 0);
    const char *headers = "Authorization: Bearer t0ken\r\nX-Keep: 1\r\ncookie: a=1\r\n"
                          "Proxy-Authorization: Basic eDp5\r\nAuthorization-Hint: kept\r\n";
    struct Case {
        const char *path;
        bool credentials; // the Authorization, Cookie and Proxy-Authorization lines go on
        bool cookie;      // the cookie argument goes on
    } cases[] = {
        {"redirect_other_port", false, true},
        {"redirect_other_host", false, false},
        {"redirect_same_origin", true, true},
    };
    int n = 0;
    for (const Case &c : cases) {
        Outcome o;
        ryx_client_http_request_full(nullptr, "127.0.0.1", server.port(), "GET", nullptr, c.path, nullptr, 0,
                                     "sid=k3y", onFull, onError, &o, headers, true);
        ASSERT_TRUE(o.settle(5000)) << c.path;
        EXPECT_FALSE(o.error) << c.path << " code " << o.code;
        EXPECT_EQ(o.body, "hello") << c.path;
        n += 2;
        const QByteArray first = server.request(n - 1), second = server.request(n);
        EXPECT_TRUE(first.contains("Authorization: Bearer t0ken\r\n")) << c.path;
        EXPECT_EQ(second.contains("Authorization: Bearer t0ken\r\n"), c.credentials) << c.path;
        EXPECT_EQ(second.contains("cookie: a=1\r\n"), c.credentials) << c.path;
        EXPECT_EQ(second.contains("Proxy-Authorization: Basic eDp5\r\n"), c.credentials) << c.path;
        EXPECT_EQ(second.contains("Cookie: sid=k3y\r\n"), c.cookie) << c.path;
        EXPECT_TRUE(second.contains("X-Keep: 1\r\n") && second.contains("Authorization-Hint: kept\r\n"))
            << c.path << second.constData();
    }
}

// A request as the server read it: its request line, its Host line, and the address, port
// and number of the connection it came on.
// A request line with its percent-encodings in upper case and, in its query, '+' as "%20".
std::string inRfcCase(std::string line)
{
    const size_t query = line.find('?');
    for (size_t i = 0; i < line.size(); i++) {
        if (line[i] == '%' && i + 2 < line.size()) {
            line[i + 1] = (char)toupper((unsigned char)line[i + 1]);
            line[i + 2] = (char)toupper((unsigned char)line[i + 2]);
        } else if (line[i] == '+' && query != std::string::npos && i > query) {
            line.replace(i, 1, "%20");
        }
    }
    return line;
}

struct Hop {
    std::string line;
    std::string host;
    std::string address;
    std::string connection;
};

Hop hop(const MisbehavingServer &server, int n)
{
    const QList<QByteArray> lines = server.request(n).split('\n');
    Hop h;
    h.line = lines.value(0).trimmed().toStdString();
    for (const QByteArray &line : lines)
        if (line.toLower().startsWith("host:"))
            h.host = line.trimmed().toStdString();
    const QList<QByteArray> conn = server.connection(n).split(' ');
    h.address = (conn.value(0) + " " + conn.value(1)).toStdString();
    h.connection = conn.value(2).toStdString();
    return h;
}

// A 302 from /r/302/cl/x?loc=... (the Location percent-encoded in the query) with each form of
// Location: the next request has the request line and Host that curl's has, goes to the same
// address and port, and on the kept connection when curl's does. The client connects over
// IPv4 only: a bracketed IPv6 literal is taken as its address (curl's request goes there)
// and then does not resolve to an IPv4 address, so nothing is sent anywhere. Spaces and
// bytes above 0x7F go out percent-encoded where curl encodes them (curl 7.88 writes the
// digits in lower case and a space in the query as '+', the client RFC 3986's upper case and
// "%20": no row's Location holds a '+' or a '%' of its own in the query, so curl's line is
// read in that form); a Location with a control byte, which curl does not follow either,
// ends the request with EINVAL.
TEST_F(ClientHttp, RedirectLocationsLeadWhereCurlGoes)
{
    MisbehavingServer server;
    ASSERT_NE(server.port(), 0);
    const QByteArray main = QByteArray::number(server.port()), alt = QByteArray::number(server.altPort());
    struct Case {
        QByteArray location;
        bool ipv6;
        bool refused = false;
    } cases[] = {
        {"http://[::1]:" + main + "/p", true},
        {"file.bin", false},
        {"../../../any/up", false},
        {"//127.0.0.1:" + main + "/x", false},
        {"?onlyquery=1", false},
        {"/any/frag#part", false},
        {"HTTP://127.0.0.1:" + main + "/x", false},
        {"//127.0.0.1:" + alt + "/x", false},
        {"hTTp://127.0.0.1:" + alt, false},
        {"http://127.0.0.1:" + main + "?only", false},
        {".", false},
        {"..", false},
        {"./a/./b/../c", false},
        {"../../../../../any/up", false},
        {"/a/b/../../../g", false},
        {"g;x=1/../y", false},
        {"g?y/./x", false},
        {"/any/q?x=1#f", false},
        {"/a b?c d", false},
        {"/\xc3\xa9?q=\xc3\xa9 x", false},
        {"rel path/b c", false},
        {"http://127.0.0.1:" + alt + "/r\xc3\xa9l/ a", false},
        {"/sp%20ace x", false},
        {"/a\tHTTP/1.0\x0bX", false, true},
        {"/p\x01q", false, true},
        {"/x\x7fy", false, true},
        {"http://127.0.0.1:" + alt + "/\x1b[0m", false, true},
    };
    for (const Case &c : cases) {
        const QByteArray path = "/r/302/cl/x?loc=" + c.location.toPercentEncoding();
        const int before = server.requestCount();
        QProcess curl;
        curl.start(QStringLiteral(RYX_CURL), {QStringLiteral("-sL"), QStringLiteral("--max-redirs"), QStringLiteral("1"),
                                              QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                              QString::fromLatin1("http://127.0.0.1:" + main + path)});
        ASSERT_TRUE(curl.waitForFinished(10000)) << c.location.constData();
        const int byCurl = server.requestCount() - before;
        Outcome o;
        LogCapture log;
        getFull(o, server.port(), path.constData());
        ASSERT_TRUE(o.settle(5000)) << c.location.constData();
        const int ours = server.requestCount() - before - byCurl;
        if (c.ipv6) {
            EXPECT_TRUE(o.error && o.code == EHOSTUNREACH) << "code " << o.code << " status " << o.status;
            EXPECT_TRUE(log.contains("[ERR] [ryx_client_http] Wrong remote address '::1 : " + main + "'"))
                << log.lines().join('\n').toStdString();
            EXPECT_EQ(ours, 1);
            if (byCurl == 2) { // curl's request went to ::1 where the machine has it
                EXPECT_EQ(hop(server, before + 2).address, "::1 " + main.toStdString());
            }
            continue;
        }
        if (c.refused) {
            EXPECT_EQ(byCurl, 1) << c.location.constData();
            EXPECT_EQ(ours, 1) << c.location.constData();
            EXPECT_TRUE(o.error && o.code == EINVAL) << "code " << o.code << " status " << o.status;
            continue;
        }
        ASSERT_EQ(byCurl, 2) << c.location.constData();
        EXPECT_FALSE(o.error) << c.location.constData() << " code " << o.code;
        EXPECT_EQ(ours, 2) << c.location.constData();
        if (ours != 2)
            continue;
        const Hop curlFirst = hop(server, before + 1), curlNext = hop(server, before + 2);
        const Hop ourFirst = hop(server, before + 3), ourNext = hop(server, before + 4);
        EXPECT_EQ(ourFirst.line, curlFirst.line);
        EXPECT_EQ(ourNext.line, inRfcCase(curlNext.line)) << c.location.constData();
        EXPECT_EQ(ourNext.host, curlNext.host) << c.location.constData();
        EXPECT_EQ(ourNext.address, curlNext.address) << c.location.constData();
        EXPECT_EQ(ourNext.connection == ourFirst.connection, curlNext.connection == curlFirst.connection)
            << c.location.constData();
    }
}

// The log shows where a redirect leads without the Location's user information, and writes
// the control bytes of a Location escaped: whether it is followed, on the kept connection or a
// new one, or refused as too long, as another scheme, as a bad host or for a control byte.
TEST_F(ClientHttp, RedirectLogShowsNeitherPasswordNorRawControlBytes)
{
    MisbehavingServer server;
    ASSERT_NE(server.port(), 0);
    const QByteArray main = QByteArray::number(server.port()), alt = QByteArray::number(server.altPort());
    const QByteArray user = "u:secretpw@";
    const QByteArray tooLong = "http://" + user + "127.0.0.1:" + main + "/" + QByteArray(1100, 'a');
    struct Case {
        QByteArray location;
        QString line; // a line the log must hold
        int error;    // 0: a response
        int status;
    } cases[] = {
        {"http://" + user + "127.0.0.1:" + main + "/ok",
         "[INF] [ryx_client_http] Reusing connection for redirect to: http://127.0.0.1:" + main + "/ok", 0, 200},
        {"http://" + user + "127.0.0.1:" + alt + "/ok",
         "[INF] [ryx_client_http] Redirect to: http://127.0.0.1:" + alt + "/ok", 0, 200},
        {tooLong, QStringLiteral("[WRN] [ryx_client_http] Location header too long (%1 bytes), ignoring redirect")
                      .arg(tooLong.size()),
         0, 302},
        {"ftp://" + user + "127.0.0.1/x", QStringLiteral("[INF] [ryx_client_http] Redirect to: ftp://127.0.0.1/x"),
         EPROTONOSUPPORT, 0},
        {"http://" + user + "[::1/x", QStringLiteral("[INF] [ryx_client_http] Redirect to: http://[::1/x"), EINVAL, 0},
        {"http://" + user + "127.0.0.1:" + main + "/p\x01q",
         "[INF] [ryx_client_http] Redirect to: http://127.0.0.1:" + main + "/p\\x01q", EINVAL, 0},
        {"http://" + user + "h\xc3\xa9st.invalid:" + alt + "/x",
         "[INF] [ryx_client_http] Redirect to: http://h\\xC3\\xA9st.invalid:" + alt + "/x", EHOSTUNREACH, 0},
    };
    // No name resolves: the one row with a name ends at its lookup. The debug lines are on.
    ryx_client_http_set_resolver([](const char *, uint16_t, struct sockaddr_storage *) { return false; });
    ryx_client_http_set_debug_more(true);
    for (const Case &c : cases) {
        const QByteArray path = "/r/302/cl/x?loc=" + c.location.toPercentEncoding();
        Outcome o;
        LogCapture log;
        getFull(o, server.port(), path.constData());
        ASSERT_TRUE(o.settle(5000)) << c.location.constData();
        EXPECT_EQ(o.calls, 1);
        EXPECT_EQ(o.error ? o.code : 0, c.error) << c.location.constData();
        EXPECT_EQ(o.error ? 0 : o.status, c.status) << c.location.constData();
        const QString text = log.lines().join('\n');
        EXPECT_TRUE(log.contains(c.line)) << c.line.toStdString() << "\n" << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("secretpw"))) << text.toStdString();
        for (const QString &line : log.lines())
            for (QChar ch : line)
                EXPECT_TRUE(ch.unicode() >= 0x20 && ch.unicode() <= 0x7E) << c.location.constData() << ": "
                                                                           << line.toStdString();
    }
    ryx_client_http_set_debug_more(false);
    ryx_client_http_set_resolver(nullptr);
}

// A 3xx with two Location lines: the first decides. A first one of 1023 bytes is followed, one
// of 1024 is too long, and then the 3xx is the response: the second is never followed.
TEST_F(ClientHttp, OnlyTheFirstLocationIsFollowed)
{
    MisbehavingServer server;
    ASSERT_NE(server.port(), 0);
    struct Case {
        int length;
        bool followed;
    } cases[] = {{1023, true}, {1024, false}};
    for (const Case &c : cases) {
        const QByteArray first = "/landed/" + QByteArray(c.length - 8, 'f');
        const QByteArray path = "/r/302/cl/x?loc=" + first.toPercentEncoding() + "&loc=/second";
        const int before = server.requestCount();
        Outcome o;
        getFull(o, server.port(), path.constData());
        ASSERT_TRUE(o.settle(5000)) << c.length;
        EXPECT_EQ(o.calls, 1) << c.length;
        EXPECT_FALSE(o.error) << c.length << " code " << o.code;
        EXPECT_EQ(o.status, c.followed ? 200 : 302) << c.length;
        ASSERT_EQ(server.requestCount() - before, c.followed ? 2 : 1) << c.length;
        if (c.followed) {
            EXPECT_EQ(hop(server, before + 2).line, ("GET " + first + " HTTP/1.1").toStdString()) << c.length;
        }
    }
}

// A name lookup held in the test: "held.test" is answered once released, with 127.0.0.1 or
// not at all; any other name is answered at once with 127.0.0.1, and counted.
struct HeldLookup {
    enum Answer { Hold, Resolve, Fail };
    std::mutex m;
    std::condition_variable cv;
    Answer answer = Hold;
    int calls = 0;
    int others = 0;
    std::thread::id thread;

    static HeldLookup &instance()
    {
        static HeldLookup held;
        return held;
    }
    static bool resolve(const char *host, uint16_t port, sockaddr_storage *out)
    {
        HeldLookup &h = instance();
        std::unique_lock<std::mutex> lock(h.m);
        const bool heldName = !strcmp(host, "held.test");
        if (heldName) {
            h.calls++;
            h.thread = std::this_thread::get_id();
            h.cv.notify_all();
            h.cv.wait(lock, [&] { return h.answer != Hold; });
        } else {
            h.others++;
        }
        if (heldName && h.answer == Fail)
            return false;
        return ryx_test::loopbackAddress(port, out);
    }
    void reset()
    {
        std::lock_guard<std::mutex> lock(m);
        answer = Hold;
        calls = others = 0;
    }
    bool waitForCall(int ms)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return calls > 0; });
    }
    void release(Answer a)
    {
        std::lock_guard<std::mutex> lock(m);
        answer = a;
        cv.notify_all();
    }
};

// Returns once every lookup's thread has ended and then what the worker had queued has run:
// a lookup that has ended has had its end handled on the worker.
struct LookupDrain {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;

    static void onWorker(void *arg)
    {
        LookupDrain *d = (LookupDrain *)arg;
        std::lock_guard<std::mutex> lock(d->m);
        d->done = true;
        d->cv.notify_all();
    }
};

bool drainLookups(ryx_worker_t *worker)
{
    for (int i = 0; i < 1000 && ryx_client_http_lookups_running() > 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    LookupDrain drain;
    if (ryx_client_http_lookups_running() > 0 || ryx_worker_exec_callback_on(worker, LookupDrain::onWorker, &drain))
        return false;
    std::unique_lock<std::mutex> lock(drain.m);
    return drain.cv.wait_for(lock, std::chrono::seconds(10), [&] { return drain.done; });
}

// A redirect to a host name has it looked up off the worker: while the lookup is held, another
// request on the same worker completes; then the redirect goes on, or ends once with
// EHOSTUNREACH when the name does not resolve, or with ETIMEDOUT at the connect limit (2 s
// here) when the lookup outlasts it. A dotted-quad target is not looked up at all.
TEST_F(ClientHttp, RedirectLookupDoesNotHoldTheWorker)
{
    MisbehavingServer server;
    ASSERT_NE(server.port(), 0);
    const QByteArray alt = QByteArray::number(server.altPort());
    HeldLookup &held = HeldLookup::instance();
    ryx_client_http_set_resolver(HeldLookup::resolve);
    ryx_worker_t *worker = ryx_events_worker_get(0);
    ASSERT_NE(worker, nullptr);
    struct Case {
        const char *name;
        QByteArray location;
        HeldLookup::Answer answer;
        bool answerAfterOutcome; // the lookup ends only after the request's outcome
        int error;               // 0: the redirect is followed to "hello"
        int lookups;
    } cases[] = {
        {"resolved", "http://held.test:" + alt + "/ok", HeldLookup::Resolve, false, 0, 1},
        {"not resolved", "http://held.test:" + alt + "/ok", HeldLookup::Fail, false, EHOSTUNREACH, 1},
        {"past the connect limit", "http://held.test:" + alt + "/ok", HeldLookup::Resolve, true, ETIMEDOUT, 1},
        {"dotted quad", "http://127.0.0.1:" + alt + "/ok", HeldLookup::Hold, false, 0, 0},
    };
    for (const Case &c : cases) {
        held.reset();
        const int before = server.requestCount();
        const QByteArray path = "/r/302/cl/x?loc=" + c.location.toPercentEncoding();
        Outcome redirected;
        LogCapture log;
        ryx_client_http_request_full(worker, "127.0.0.1", server.port(), "GET", nullptr, path.constData(), nullptr, 0,
                                     nullptr, onFull, onError, &redirected, nullptr, true);
        if (c.lookups) {
            ASSERT_TRUE(held.waitForCall(5000)) << c.name;
            Outcome other;
            ryx_client_http_request(worker, "127.0.0.1", server.port(), "GET", nullptr, "ok", nullptr, 0, nullptr,
                                    onResponse, onError, &other, nullptr);
            EXPECT_TRUE(other.wait(10000)) << c.name << ": the worker waited for the lookup";
            EXPECT_EQ(other.body, "hello") << c.name;
            EXPECT_NE(held.thread, std::this_thread::get_id());
            if (c.answerAfterOutcome) {
                EXPECT_TRUE(redirected.wait(5000)) << c.name;
            }
            held.release(c.answer);
            ASSERT_TRUE(other.wait(5000)) << c.name;
        }
        ASSERT_TRUE(redirected.settle(5000)) << c.name;
        ASSERT_TRUE(drainLookups(worker)) << c.name; // the lookup's end handled: no second outcome
        EXPECT_EQ(redirected.calls, 1) << c.name;
        EXPECT_EQ(redirected.error ? redirected.code : 0, c.error) << c.name << " status " << redirected.status;
        if (!c.error) {
            EXPECT_EQ(redirected.body, "hello") << c.name;
        }
        EXPECT_EQ(held.calls, c.lookups) << c.name;
        EXPECT_EQ(held.others, 0) << c.name; // no dotted quad is looked up
        // The 302, the other request and, when the redirect went on, its request.
        EXPECT_EQ(server.requestCount() - before, 1 + (c.lookups ? 1 : 0) + (c.error ? 0 : 1)) << c.name;
        if (c.error == ETIMEDOUT) { // the lookup's timeout line names the URL with one slash
            EXPECT_TRUE(log.contains("[WRN] [ryx_client_http] Connecting timeout for request http://held.test:" + alt +
                                     "/ok, possible network problems or host is down"))
                << log.lines().join('\n').toStdString();
        }
        if (c.error == EHOSTUNREACH) {
            EXPECT_TRUE(log.contains("[ERR] [ryx_client_http] Wrong remote address 'held.test : " + alt + "'"))
                << log.lines().join('\n').toStdString();
        }
    }
    held.release(HeldLookup::Fail);
    ryx_client_http_set_resolver(nullptr);
}

// A GET sent again on a new connection, after its kept connection closed, goes to the address
// its host name had: no second lookup.
TEST_F(ClientHttp, RequestSentAgainGoesToTheAddressItHad)
{
    MisbehavingServer server;
    ASSERT_NE(server.port(), 0);
    HeldLookup &held = HeldLookup::instance();
    held.reset();
    held.release(HeldLookup::Resolve);
    ryx_client_http_set_resolver(HeldLookup::resolve);
    Outcome o;
    ryx_client_http_request_full(nullptr, "held.test", server.port(), "GET", nullptr, "redirect_then_close", nullptr, 0,
                                 nullptr, onFull, onError, &o, nullptr, true);
    ASSERT_TRUE(o.settle(5000));
    EXPECT_EQ(o.calls, 1);
    EXPECT_FALSE(o.error) << o.code;
    EXPECT_EQ(o.body, "hello");
    EXPECT_EQ(held.calls, 1); // the caller's lookup of the first request
    ryx_client_http_set_resolver(nullptr);
}

TEST_F(ClientHttp, InjectionAndBadArgumentsFailAtOnce)
{
    MisbehavingServer server;
    ASSERT_NE(server.port(), 0);
    const std::string longHost(256, 'h');
    const std::string pad1024 = "X-Pad: " + std::string(1024 - 21 - 9, 'p') + "\r\n"; // with User-Agent

    struct Case {
        const char *host;
        const char *method;
        const char *path;
        const char *cookie;
        const char *content_type;
        const char *headers;
    } cases[] = {
        {"127.0.0.1\r\nX-Evil: 1", "GET", "ok", nullptr, nullptr, nullptr},
        {"127.0.0.1", "GET", "ok HTTP/1.1\r\nX-Evil: 1\r\n", nullptr, nullptr, nullptr},
        {"127.0.0.1", "GET", "ok", "a=1\r\nX-Evil: 1", nullptr, nullptr},
        {"127.0.0.1", "POST", "ok", nullptr, "text/plain\nX-Evil: 1", nullptr},
        {"127.0.0.1", "GET", "ok", nullptr, nullptr, "X-Missing-End: 1"},
        {"127.0.0.1", "GET", "ok", nullptr, nullptr, "no colon here\r\n"},
        {"127.0.0.1", "GET", "ok", nullptr, nullptr, "X-A: 1\nX-B: 2\r\n"},
        {longHost.c_str(), "GET", "ok", nullptr, nullptr, nullptr},
        {"127.0.0.1", "GET", "ok", nullptr, nullptr, pad1024.c_str()},
        {"127.0.0.1", "PUT", "ok", nullptr, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        Outcome o;
        ryx_http_request *r = ryx_client_http_request(nullptr, c.host, server.port(), c.method, c.content_type,
                                                      c.path, nullptr, 0, c.cookie, onResponse, onError, &o,
                                                      c.headers);
        EXPECT_EQ(r, nullptr);
        EXPECT_EQ(o.calls, 1); // reported before the call returned
        EXPECT_TRUE(o.error);
        EXPECT_EQ(o.code, EINVAL);
    }
    Outcome tls;
    EXPECT_EQ(ryx_client_http_request_custom(nullptr, "127.0.0.1", server.sinkPort(), "GET", nullptr, "ok", nullptr,
                                             0, nullptr, onResponse, onError, &tls, nullptr, true),
              nullptr);
    EXPECT_EQ(tls.code, EPROTONOSUPPORT);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_EQ(server.sinkCount(), "0");
}

TEST_F(ClientHttp, ConnectFailures)
{
    // A closed port, a name that never resolves, a listener whose backlog is full.
    int closed = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    ASSERT_EQ(bind(closed, (sockaddr *)&addr, sizeof(addr)), 0);
    getsockname(closed, (sockaddr *)&addr, &len);
    const quint16 closedPort = ntohs(addr.sin_port);
    ::close(closed);

    Outcome refused;
    get(refused, closedPort, "x");
    ASSERT_TRUE(refused.settle(5000));
    EXPECT_EQ(refused.code, ECONNREFUSED);

    Outcome unresolved;
    EXPECT_EQ(ryx_client_http_request(nullptr, "nonexistent.invalid", 80, "GET", nullptr, "x", nullptr, 0, nullptr,
                                      onResponse, onError, &unresolved, nullptr),
              nullptr);
    EXPECT_EQ(unresolved.code, EHOSTUNREACH);

    // A connect that never completes ends at the connect limit.
    HangingListener hanging;
    ASSERT_TRUE(hanging.up());
    Outcome timedOut;
    ryx_http_timeouts t = {500, 500, 0};
    auto started = std::chrono::steady_clock::now();
    ryx_client_http_request_timed(nullptr, "127.0.0.1", hanging.port(), "GET", nullptr, "x", nullptr, 0, nullptr,
                                  onResponse, onError, &timedOut, nullptr, &t);
    ASSERT_TRUE(timedOut.settle(5000));
    EXPECT_EQ(timedOut.code, ETIMEDOUT);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    EXPECT_GE(ms.count(), 450);
    EXPECT_LT(ms.count(), 2000);
}

// Many requests at once with a connect limit of 1-2 ms: a connect timer may fire on the
// worker before its socket has arrived there. Each request still ends exactly once (ASan
// watches the timers), most with ETIMEDOUT.
TEST_F(ClientHttp, ConnectTimersFiringBeforeTheirSocketsEndEachRequestOnce)
{
    MisbehavingServer server;
    ASSERT_NE(server.port(), 0);
    constexpr int count = 400;
    Tally tally;
    for (int i = 0; i < count; i++) {
        ryx_http_timeouts t = {(uint64_t)(1 + i % 2), 1000, 0};
        ryx_client_http_request_timed(nullptr, "127.0.0.1", server.port(), "GET", nullptr, "ok", nullptr, 0, nullptr,
                                      tallyResponse, tallyError, &tally, nullptr, &t);
    }
    EXPECT_TRUE(tally.waitFor(count, 20000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::lock_guard<std::mutex> lock(tally.m);
    EXPECT_EQ(tally.calls, count); // no second outcome
    EXPECT_GT(tally.timeouts, 0);
}

// The total deadline ends a request at any stage, on time, when it is shorter than the limit
// of that stage: a drip feed that neither ends nor falls silent for the read limit (the
// deadline shorter than the read limit, or falling between two of its checks), and a connect
// that never completes, with a connect limit of 10 s.
TEST_F(ClientHttp, TotalDeadlineEndsTheRequestAtAnyStage)
{
    MisbehavingServer server;
    ASSERT_NE(server.port(), 0);
    HangingListener hanging;
    ASSERT_TRUE(hanging.up());
    struct Case {
        const char *stage;
        quint16 port;
        const char *path; // long_drip: a byte every 0.1 s for 30 s
        ryx_http_timeouts limits;
    } cases[] = {
        {"reading", server.port(), "long_drip", {10000, 10000, 1500}},
        {"reading between checks", server.port(), "long_drip", {10000, 1000, 1500}},
        {"connecting", hanging.port(), "x", {10000, 10000, 1000}},
    };
    for (const Case &c : cases) {
        Outcome o;
        auto started = std::chrono::steady_clock::now();
        ryx_client_http_request_timed(nullptr, "127.0.0.1", c.port, "GET", nullptr, c.path, nullptr, 0, nullptr,
                                      onResponse, onError, &o, nullptr, &c.limits);
        ASSERT_TRUE(o.wait(9000)) << c.stage;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        std::this_thread::sleep_for(std::chrono::milliseconds(150)); // no second outcome
        EXPECT_EQ(o.calls, 1) << c.stage;
        EXPECT_TRUE(o.error) << c.stage;
        EXPECT_EQ(o.code, ETIMEDOUT) << c.stage;
        EXPECT_GE(ms.count(), (long long)c.limits.total_ms - 100) << c.stage;
        EXPECT_LT(ms.count(), 5000) << c.stage; // generous for a loaded machine, well before 10 s
    }
}
