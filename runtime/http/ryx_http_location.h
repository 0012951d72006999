/* Internal to the HTTP client: a redirect's Location resolved against the URL of the request
 * that got it (RFC 3986 sections 5.2 and 5.3), for http and https only, and the percent-encoding
 * of request targets. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

/* Where a request goes: its host (an IPv6 literal without brackets), port, TLS flag and the
 * path with its query, from its leading '/'. */
struct ryx_http_url {
    std::string host;
    uint16_t port;
    bool tls;
    std::string path;
};

/* Resolves the `length` bytes of `location` against `base` into `out`: the fragment dropped,
 * the scheme read in any case (http: port 80, https: port 443), an authority's user
 * information (up to its last '@') dropped, a port outside 1-65535 logged and left at the
 * default, every path cleared of its dot segments, then spaces and bytes above 0x7F of the
 * path and query percent-encoded (ryx_http_append_encoded). 0 when
 * resolved; EINVAL for a missing argument, or (logged) for a byte below 0x20 or 0x7F
 * anywhere or an empty, unclosed or over 255-character host; EPROTONOSUPPORT (logged) for
 * another scheme. */
/* Appends the `size` bytes with each one outside visible ASCII (0x21-0x7E) percent-encoded in
 * upper-case hexadecimal (RFC 3986 section 2.1): a space is "%20" wherever it stands. */
void ryx_http_append_encoded(std::string &out, const uint8_t *bytes, size_t size);
int ryx_http_location_resolve(const ryx_http_url *base, const char *location, size_t length, ryx_http_url *out);
/* "http://host[:port]/path?query" (https for TLS), the port only when it is not the
 * scheme's default, an IPv6 literal in brackets: never any user information. */
std::string ryx_http_url_text(const ryx_http_url *url);

/* The `size` bytes as a log line shows them: each byte outside 0x20-0x7E as \xNN. */
std::string ryx_http_log_bytes(const char *bytes, size_t size);
/* The same for a text that ends at its NUL (a host name, a header's name or value). */
std::string ryx_http_log_bytes(const char *text);
/* A URL, a Location or a path as a log line shows it: without what some reader may take for
 * user information, then as ryx_http_log_bytes. RFC 3986 finds user information only after
 * "scheme://" or "//"; a browser-style reader also after "scheme:" and any run of slashes,
 * backslashes, blanks and control bytes, and a URL without a scheme ("user:password@host")
 * is read by some tools as one with "http://". So the authority read most widely, from the
 * end of such a run (or from the start when "scheme:" is followed by anything else, or when
 * there is neither a scheme nor a run of two or more), to the first '/', '?' or '#', loses
 * everything up to its last '@'. */
std::string ryx_http_log_url(const char *text, size_t size);
/* A resolved URL as a log line shows it: ryx_http_url_text with its host as
 * ryx_http_log_bytes and its path as ryx_http_log_url (a path starting "/\\" or "//" is an
 * authority to a browser-style reader). */
std::string ryx_http_url_log_text(const ryx_http_url *url);
