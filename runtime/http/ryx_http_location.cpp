/* HTTP client: a redirect's Location resolved against the request's own URL as RFC 3986
 * sections 5.2 and 5.3 resolve a reference, for the http and https schemes. */
#include "ryx_http_location.h"

#include <errno.h>
#include <string.h>
#include <strings.h>

#include "ryx_common.h"

// Resolves a redirect's Location into an absolute URL and renders URLs as text, in full or for the
// log. Resolving refuses control bytes, splits the reference into pointers into the caller's
// bytes, fills what it lacks from the base, removes dot segments and percent-encodes the result.
// The log functions do not build on that split: they must also show a Location that failed to
// resolve, and they look for user information more widely. No state is kept between calls.
#define LOG_TAG "ryx_client_http"

/* One component of a reference: [begin, end), or not there at all. */
struct s_part {
    // Both pointers lead into the caller's text, so a part is valid only as long as that text.
    const char *begin;
    const char *end;
    // Tells an empty part from a missing one: "/a?" has an empty query and keeps its '?', "/a" has
    // none.
    bool present;
};

/* The components of a reference as RFC 3986 appendix B splits one; the fragment is dropped. */
struct s_reference {
    s_part scheme;
    s_part authority;
    s_part path;
    s_part query;
};

static size_t s_len(const s_part &p)
{
    return (size_t)(p.end - p.begin);
}

/* ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) */
static bool s_is_scheme(const char *p, const char *end)
{
    if (p == end || !((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z')))
        return false;
    for (; p < end; p++) {
        const char c = *p;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
              c == '.'))
            return false;
    }
    return true;
}

static void s_split(const char *p, const char *end, s_reference *ref)
{
    memset(ref, 0, sizeof(*ref));
    const char *hash = (const char *)memchr(p, '#', (size_t)(end - p));
    // The fragment goes first, so that a '/', ':' or '?' inside it is not taken for a delimiter.
    if (hash)
        end = hash;
    const char *c = p;
    // Only a ':' before the first '/' or '?' can end a scheme; "a/b:c" is a relative path.
    while (c < end && *c != ':' && *c != '/' && *c != '?')
        c++;
    if (c < end && *c == ':' && s_is_scheme(p, c)) {
        ref->scheme = {p, c, true};
        p = c + 1;
    }
    if (end - p >= 2 && p[0] == '/' && p[1] == '/') {
        const char *a = p + 2;
        for (p = a; p < end && *p != '/' && *p != '?';)
            p++;
        ref->authority = {a, p, true};
    }
    const char *q = (const char *)memchr(p, '?', (size_t)(end - p));
    ref->path = {p, q ? q : end, true};
    if (q)
        ref->query = {q + 1, end, true};
}

/* Leaves `port` at its default unless [p, end) is a number of 1 to 65535. */
static void s_port(const char *p, const char *end, uint16_t *port)
{
    uint32_t v = 0;
    const char *d = p;
    // The bound on v ends the loop before 32 bits can overflow: v reaches at most 65535 * 10 + 9.
    // "99999999" stops at 99999 with digits left and is refused below.
    while (d < end && *d >= '0' && *d <= '9' && v <= 65535)
        v = v * 10 + (uint32_t)(*d++ - '0');
    // An empty port, as in "host:", also lands here and keeps the default.
    if (d == p || d != end || v < 1 || v > 65535) {
        log_it(RYX_LOG_WARNING, "Invalid port in redirect URL, using default");
        return;
    }
    *port = (uint16_t)v;
}

/* [userinfo "@"] host [":" port], the host a name, an address or an IP literal in brackets. */
static int s_authority(const s_part &a, uint16_t default_port, ryx_http_url *out)
{
    const char *p = a.begin;
    for (const char *c = a.begin; c < a.end; c++)
        if (*c == '@')
            p = c + 1;
    const char *host = p, *host_end = a.end, *colon = nullptr;
    if (p < a.end && *p == '[') {
        const char *close = (const char *)memchr(p, ']', (size_t)(a.end - p));
        // Only a ':' or the end may follow the bracket. Anything else, as in "[::1]x", counts as
        // unclosed: the host comes out empty and is refused below.
        if (close && close + 1 < a.end && close[1] != ':')
            close = nullptr;
        host = p + 1;
        host_end = close ? close : host;
        colon = close && close + 1 < a.end ? close + 1 : nullptr;
    } else {
        colon = (const char *)memchr(p, ':', (size_t)(a.end - p));
        host_end = colon ? colon : a.end;
    }
    // 255 characters and a NUL just fill the request record's host field.
    if (host_end == host || host_end - host > 255) {
        log_it(RYX_LOG_WARNING, "Invalid host in redirect URL");
        return EINVAL;
    }
    out->host.assign(host, (size_t)(host_end - host));
    out->port = default_port;
    if (colon)
        s_port(colon + 1, a.end, &out->port);
    return 0;
}

/* The output without its last segment and the '/' before it. */
static void s_drop_last_segment(std::string &out)
{
    const size_t slash = out.rfind('/');
    // An empty output stays empty, so a ".." above the root is dropped without an error.
    out.erase(slash == std::string::npos ? 0 : slash);
}

/* RFC 3986 section 5.2.4, its steps A to E in turn. */
static std::string s_remove_dot_segments(const std::string &in)
{
    std::string out;
    const size_t n = in.size();
    size_t i = 0;
    // compare() clamps the length to what is left of the input, and the loop keeps i below n, so
    // neither helper can read or throw past the end.
    auto starts = [&](const char *s) { return in.compare(i, strlen(s), s) == 0; };
    auto rest_is = [&](const char *s) { return in.compare(i, std::string::npos, s) == 0; };
    // "/a/b/../c" puts out "/a" and "/b", drops "/b" at "/../", then appends "/c", giving "/a/c".
    while (i < n) {
        if (starts("../")) {
            i += 3;
        } else if (starts("./") || starts("/./")) {
            // "./" is skipped whole, but of "/./" the second '/' stays, to begin the next segment.
            // "/../" below keeps its last '/' in the same way.
            i += 2;
        } else if (rest_is("/.")) {
            out += '/';
            i = n;
        } else if (starts("/../")) {
            i += 3;
            s_drop_last_segment(out);
        } else if (rest_is("/..")) {
            s_drop_last_segment(out);
            out += '/';
            i = n;
        } else if (rest_is(".") || rest_is("..")) {
            i = n;
        } else {
            // The search starts one byte on, past the segment's own '/', so each pass consumes at
            // least one byte.
            size_t next = in.find('/', i + 1);
            if (next == std::string::npos)
                next = n;
            out.append(in, i, next - i);
            i = next;
        }
    }
    return out;
}

/* A byte below 0x20 or 0x7F: a server that splits the request line at any white space (RFC
 * 9112 allows it) would read another target and version from it than the one sent. */
static bool s_has_control_byte(const char *p, size_t length)
{
    // Without the cast, bytes above 0x7F would be negative where char is signed and be refused as
    // control bytes.
    for (size_t i = 0; i < length; i++)
        if ((unsigned char)p[i] < 0x20 || (unsigned char)p[i] == 0x7f)
            return true;
    return false;
}

/* Appends the bytes, each one outside `lowest`-0x7E as `mark` and two upper-case hexadecimal digits. */
static void s_append_escaped(std::string &out, const uint8_t *bytes, size_t size, uint8_t lowest, const char *mark)
{
    static const char hex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < size; i++) {
        const uint8_t c = bytes[i];
        if (c >= lowest && c <= 0x7E) {
            out += (char)c;
        } else {
            out += mark;
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
}

void ryx_http_append_encoded(std::string &out, const uint8_t *bytes, size_t size)
{
    // A '%' lies inside the range and passes unchanged, so a "%20" already in the Location is not
    // encoded twice.
    s_append_escaped(out, bytes, size, 0x21, "%");
}

int ryx_http_location_resolve(const ryx_http_url *base, const char *location, size_t length, ryx_http_url *out)
{
    if (!base || !out || !location)
        return EINVAL;
    if (s_has_control_byte(location, length)) {
        log_it(RYX_LOG_WARNING, "Control byte in redirect URL");
        return EINVAL;
    }
    s_reference ref;
    s_split(location, location + length, &ref);
    // The base path carries its query; with no '?' the position is npos and substr() below takes
    // the whole path.
    const size_t base_query_at = base->path.find('?');
    const std::string base_path = base->path.substr(0, base_query_at);
    // The result is built in a local, so a failure leaves the caller's output untouched.
    ryx_http_url t = {base->host, base->port, base->tls, std::string()};
    if (ref.scheme.present) {
        if (s_len(ref.scheme) == 4 && !strncasecmp(ref.scheme.begin, "http", 4)) {
            t.tls = false;
        } else if (s_len(ref.scheme) == 5 && !strncasecmp(ref.scheme.begin, "https", 5)) {
            t.tls = true;
        } else {
            log_it(RYX_LOG_WARNING, "Unsupported scheme in redirect URL");
            return EPROTONOSUPPORT;
        }
        // "http:path" is refused rather than read as relative. A reference with a scheme therefore
        // goes through s_authority, which sets the port anew; otherwise the base's port would
        // survive a change of scheme.
        if (!ref.authority.present) {
            log_it(RYX_LOG_WARNING, "Invalid host in redirect URL");
            return EINVAL;
        }
    }
    const std::string path(ref.path.begin, s_len(ref.path));
    std::string query = ref.query.present ? "?" + std::string(ref.query.begin, s_len(ref.query)) : std::string();
    if (ref.authority.present) {
        // The port falls back to the scheme's default, not to the base's: "//other/x" from an
        // https base on port 8443 goes to 443.
        int rc = s_authority(ref.authority, t.tls ? 443 : 80, &t);
        if (rc)
            return rc;
        t.path = s_remove_dot_segments(path);
    } else if (path.empty()) {
        // With base "/a?x=1", "?y=2" gives "/a?y=2", while "#top" keeps the base's query and gives
        // "/a?x=1".
        t.path = base_path;
        if (!ref.query.present && base_query_at != std::string::npos)
            query = base->path.substr(base_query_at);
    } else if (path[0] == '/') {
        t.path = s_remove_dot_segments(path);
    } else {
        // The reference replaces what follows the base's last '/': base "/a/b" and "../c" merge to
        // "/a/../c", which becomes "/c". The query was cut off before, so a '/' inside it cannot
        // be found here.
        const size_t slash = base_path.rfind('/');
        const std::string merged =
            slash == std::string::npos ? "/" + path : base_path.substr(0, slash + 1) + path;
        t.path = s_remove_dot_segments(merged);
    }
    if (t.path.empty())
        t.path = "/";
    /* Control bytes were refused above: what is encoded here is a space or a byte above 0x7F. */
    const std::string target = t.path + query;
    t.path.clear();
    ryx_http_append_encoded(t.path, (const uint8_t *)target.data(), target.size());
    *out = t;
    return 0;
}

std::string ryx_http_url_text(const ryx_http_url *url)
{
    // A ':' in the host marks an IPv6 literal: s_authority ends an unbracketed host at its first
    // ':' and strips the brackets from a literal.
    std::string host = url->host.find(':') != std::string::npos ? "[" + url->host + "]" : url->host;
    if (url->port != (url->tls ? 443 : 80))
        host += ":" + std::to_string(url->port);
    return (url->tls ? "https://" : "http://") + host + url->path;
}

std::string ryx_http_log_bytes(const char *bytes, size_t size)
{
    std::string text;
    text.reserve(size);
    s_append_escaped(text, (const uint8_t *)bytes, size, 0x20, "\\x");
    return text;
}

std::string ryx_http_log_bytes(const char *text)
{
    return ryx_http_log_bytes(text, strlen(text));
}

/* A byte a browser-style reader skips before an authority: a slash, a backslash, a blank or
 * a control byte. */
static bool s_before_authority(char c)
{
    return c == '/' || c == '\\' || (uint8_t)c <= 0x20 || (uint8_t)c == 0x7F;
}

std::string ryx_http_log_url(const char *text, size_t size)
{
    const char *end = text + size, *start = text;
    const char *colon = text;
    // '#' stops the scan too, because the fragment is still part of the text here, unlike in
    // s_split.
    while (colon < end && *colon != ':' && *colon != '/' && *colon != '?' && *colon != '#')
        colon++;
    const char *run = colon < end && *colon == ':' && s_is_scheme(text, colon) ? colon + 1 : text;
    const char *after = run;
    while (after < end && s_before_authority(*after))
        after++;
    // After a scheme one skipped byte is enough; without one it takes two, so "/a/b@c" is left
    // whole as a plain path. In "user:password@host" nothing is skipped after "user:", so the
    // authority starts at the text's start and "user" is cut as well.
    if (run > text ? after > run : after - run >= 2)
        start = after;
    const char *stop = start;
    while (stop < end && *stop != '/' && *stop != '?' && *stop != '#')
        stop++;
    // Walks back to just behind the last '@', or to the start when there is none.
    const char *at = stop;
    while (at > start && at[-1] != '@')
        at--;
    std::string shown(text, (size_t)(start - text));
    if (at > start)
        shown.append(at, (size_t)(end - at));
    else
        shown.append(start, (size_t)(end - start));
    return ryx_http_log_bytes(shown.data(), shown.size());
}

std::string ryx_http_url_log_text(const ryx_http_url *url)
{
    // The path is rendered apart from the origin: in one pass over the whole URL the authority
    // would end at the host, and user information in a path such as "//u:p@h" would be logged.
    ryx_http_url origin = *url;
    origin.path.clear();
    const std::string prefix = ryx_http_url_text(&origin);
    return ryx_http_log_bytes(prefix.data(), prefix.size()) + ryx_http_log_url(url->path.data(), url->path.size());
}
