// A redirect's Location resolved against the request's own URL: the reference resolution
// examples of RFC 3986 sections 5.4.1 and 5.4.2 (fragments dropped, an empty path of an
// authority written "/"), then the forms and limits of http and https redirects.
#include <gtest/gtest.h>

#include <errno.h>

#include <string>

#include "log_capture.h"
#include "ryx_http_location.h"

using namespace ryx_test;

namespace {

std::string text(const ryx_http_url &u)
{
    return ryx_http_url_text(&u);
}

struct Case {
    const char *location;
    const char *url; // the resolved URL, or none
    int error;
};

void check(const ryx_http_url &base, const Case &c)
{
    ryx_http_url out = {"unset", 1, false, "/unset"};
    const int rc = ryx_http_location_resolve(&base, c.location, strlen(c.location), &out);
    EXPECT_EQ(rc, c.error) << c.location;
    if (!rc) {
        EXPECT_EQ(text(out), c.url ? c.url : "(refused)") << c.location;
    }
}

template <size_t N>
void check(const ryx_http_url &base, const Case (&cases)[N])
{
    for (const Case &c : cases)
        check(base, c);
}

// Each case as check() has it, and with exactly one warning line of the text.
template <size_t N>
void checkWarned(const ryx_http_url &base, const Case (&cases)[N], const char *warning)
{
    for (const Case &c : cases) {
        LogCapture log;
        check(base, c);
        EXPECT_EQ(log.lines(QStringLiteral("WRN")).filter(QLatin1String("[ryx_client_http] ") + warning).size(), 1)
            << c.location;
    }
}

} // namespace

// Base http://a/b/c/d;p?q. "g:h" is another scheme, "http:g" a URL without a host (RFC 3986
// reads it as "http:g"): neither can be requested.
TEST(HttpLocation, RfcExamplesResolveAsPublished)
{
    const ryx_http_url base = {"a", 80, false, "/b/c/d;p?q"};
    const Case cases[] = {
        // 5.4.1 normal examples
        {"g:h", nullptr, EPROTONOSUPPORT},
        {"g", "http://a/b/c/g", 0},
        {"./g", "http://a/b/c/g", 0},
        {"g/", "http://a/b/c/g/", 0},
        {"/g", "http://a/g", 0},
        {"//g", "http://g/", 0},
        {"?y", "http://a/b/c/d;p?y", 0},
        {"g?y", "http://a/b/c/g?y", 0},
        {"#s", "http://a/b/c/d;p?q", 0},
        {"g#s", "http://a/b/c/g", 0},
        {"g?y#s", "http://a/b/c/g?y", 0},
        {";x", "http://a/b/c/;x", 0},
        {"g;x", "http://a/b/c/g;x", 0},
        {"g;x?y#s", "http://a/b/c/g;x?y", 0},
        {"", "http://a/b/c/d;p?q", 0},
        {".", "http://a/b/c/", 0},
        {"./", "http://a/b/c/", 0},
        {"..", "http://a/b/", 0},
        {"../", "http://a/b/", 0},
        {"../g", "http://a/b/g", 0},
        {"../..", "http://a/", 0},
        {"../../", "http://a/", 0},
        {"../../g", "http://a/g", 0},
        // 5.4.2 abnormal examples
        {"../../../g", "http://a/g", 0},
        {"../../../../g", "http://a/g", 0},
        {"/./g", "http://a/g", 0},
        {"/../g", "http://a/g", 0},
        {"g.", "http://a/b/c/g.", 0},
        {".g", "http://a/b/c/.g", 0},
        {"g..", "http://a/b/c/g..", 0},
        {"..g", "http://a/b/c/..g", 0},
        {"./../g", "http://a/b/g", 0},
        {"./g/.", "http://a/b/c/g/", 0},
        {"g/./h", "http://a/b/c/g/h", 0},
        {"g/../h", "http://a/b/c/h", 0},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y", 0},
        {"g;x=1/../y", "http://a/b/c/y", 0},
        {"g?y/./x", "http://a/b/c/g?y/./x", 0},
        {"g?y/../x", "http://a/b/c/g?y/../x", 0},
        {"g#s/./x", "http://a/b/c/g", 0},
        {"g#s/../x", "http://a/b/c/g", 0},
        {"http:g", nullptr, EINVAL},
    };
    check(base, cases);
}

// Scheme in any case with its default port, IPv6 literals, user information, the host and
// port limits, and dot segments in absolute and network-path references.
TEST(HttpLocation, SchemesHostsAndPortsOfRedirects)
{
    const ryx_http_url base = {"127.0.0.1", 39101, false, "/r/302/cl/x?a=1"};
    const std::string host255(255, 'h'), host256(256, 'h');
    const std::string long_ok = "http://" + host255 + "/x", long_bad = "http://" + host256 + "/x";
    const std::string expected255 = "http://" + host255 + "/x";
    const Case cases[] = {
        {"http://[::1]:39108/p", "http://[::1]:39108/p", 0},
        {"http://[2001:db8::7]/p?q", "http://[2001:db8::7]/p?q", 0},
        {"HTTP://127.0.0.1:39101/x", "http://127.0.0.1:39101/x", 0},
        {"hTTpS://mirror.example.test/x", "https://mirror.example.test/x", 0},
        {"https://mirror.example.test:8443", "https://mirror.example.test:8443/", 0},
        {"http://mirror.example.test?only", "http://mirror.example.test/?only", 0},
        {"//127.0.0.1:39101/x", "http://127.0.0.1:39101/x", 0},
        {"//mirror.example.test/a/../b", "http://mirror.example.test/b", 0},
        {"http://mirror.example.test/a/./b/../../../c", "http://mirror.example.test/c", 0},
        {"http://u:secret@mirror.example.test:81/x", "http://mirror.example.test:81/x", 0},
        {"http://u@v@mirror.example.test/x", "http://mirror.example.test/x", 0}, // up to the last '@'
        {"file.bin", "http://127.0.0.1:39101/r/302/cl/file.bin", 0},
        {"?onlyquery=1", "http://127.0.0.1:39101/r/302/cl/x?onlyquery=1", 0},
        {"/any/frag#part", "http://127.0.0.1:39101/any/frag", 0},
        {long_ok.c_str(), expected255.c_str(), 0},
        {long_bad.c_str(), nullptr, EINVAL},
        {"http:///x", nullptr, EINVAL},
        {"http://:8080/x", nullptr, EINVAL},
        {"http://[::1/x", nullptr, EINVAL},
        {"http://[::1]x/p", nullptr, EINVAL},
        {"http://[]/p", nullptr, EINVAL},
        {"ftp://mirror.example.test/x", nullptr, EPROTONOSUPPORT},
        {"javascript:alert(1)", nullptr, EPROTONOSUPPORT},
    };
    check(base, cases);
    // A network-path reference keeps the scheme of an https request, and its default port.
    const ryx_http_url tls = {"127.0.0.1", 39101, true, "/r/302/cl/x"};
    const Case from_tls[] = {
        {"//mirror.example.test/x", "https://mirror.example.test/x", 0},
        {"//mirror.example.test:8443/x", "https://mirror.example.test:8443/x", 0},
        {"http://mirror.example.test/x", "http://mirror.example.test/x", 0},
    };
    check(tls, from_tls);
}

// The request target holds only visible ASCII: a Location with a byte below 0x20 or 0x7F is
// refused with a warning; spaces and bytes above 0x7F are percent-encoded in RFC 3986's upper
// case, a space as "%20" in the query too ('+' means a space only to form decoders); what is
// encoded already stays as it is.
TEST(HttpLocation, TargetHoldsOnlyVisibleAscii)
{
    const ryx_http_url base = {"127.0.0.1", 39101, false, "/r/302/cl/x"};
    const Case refused[] = {
        {"/a\tHTTP/1.0\x0bX", nullptr, EINVAL},
        {"/p\x01q", nullptr, EINVAL},
        {"/x\x7fy", nullptr, EINVAL},
        {"http://mirror.example.test/\x1b[0m", nullptr, EINVAL},
        {"//mirror\x1f.example.test/", nullptr, EINVAL},
        {"/ok?q=\x0a", nullptr, EINVAL},
    };
    checkWarned(base, refused, "Control byte in redirect URL");
    const Case encoded[] = {
        {"/a b?c d", "http://127.0.0.1:39101/a%20b?c%20d", 0},
        {"/\xc3\xa9?q=\xc3\xa9 x", "http://127.0.0.1:39101/%C3%A9?q=%C3%A9%20x", 0},
        {"rel path/b c", "http://127.0.0.1:39101/r/302/cl/rel%20path/b%20c", 0},
        {"http://mirror.example.test/r\xc3\xa9l/ a#frag x", "http://mirror.example.test/r%C3%A9l/%20a", 0},
        {"/already%20encoded%C3%A9", "http://127.0.0.1:39101/already%20encoded%C3%A9", 0},
    };
    check(base, encoded);
}

// A port that is no number of 1 to 65535 leaves the scheme's default, with a warning.
TEST(HttpLocation, BadPortKeepsTheDefaultAndIsLogged)
{
    const ryx_http_url base = {"127.0.0.1", 39101, false, "/x"};
    const Case cases[] = {
        {"http://mirror.example.test:0/x", "http://mirror.example.test/x", 0},
        {"http://mirror.example.test:65536/x", "http://mirror.example.test/x", 0},
        {"http://mirror.example.test:99999999999/x", "http://mirror.example.test/x", 0},
        {"http://mirror.example.test:/x", "http://mirror.example.test/x", 0},
        {"http://mirror.example.test:8o/x", "http://mirror.example.test/x", 0},
        {"https://mirror.example.test:-1/x", "https://mirror.example.test/x", 0},
        {"//[::1]:x/p", "http://[::1]/p", 0},
    };
    checkWarned(base, cases, "Invalid port in redirect URL, using default");
    LogCapture log;
    const Case good = {"http://mirror.example.test:65535/x", "http://mirror.example.test:65535/x", 0};
    check(base, good);
    EXPECT_TRUE(log.lines(QStringLiteral("WRN")).isEmpty()) << log.lines().join('\n').toStdString();
}
