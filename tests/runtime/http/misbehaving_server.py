#!/usr/bin/env python3
"""Raw-socket HTTP server with a table of misbehaving replies, on 127.0.0.1 only.

The case is the first path segment of the request ("GET /half_body HTTP/1.1").
Every request read is written to <dir>/<n>.req byte for byte, and the address, port and
number of the connection it came on to <dir>/<n>.conn. Prints its ports (main, sink, alt)
on stdout once listening. Used by the HTTP client tests."""
import functools
import os
import socket
import struct
import sys
import threading
import time
import urllib.parse

OUT = sys.argv[1]
COUNT = [0]
CONNECTIONS = [0]
LOCK = threading.Lock()
# Ports for "send_fmt" replies: b"sink" only records how many bytes it received (a plain-TCP
# stand-in for https); b"main" is this server's port, b"alt" another port of it, and the same
# cases are served on 127.0.0.2 at the main port (another host).
PORTS = {b"sink": 0, b"main": 0, b"alt": 0}


def reply(status, body=b"", extra=b""):
    return (b"HTTP/1.1 " + status + b"\r\nContent-Length: " + str(len(body)).encode() + b"\r\n" + extra +
            b"\r\n" + body)


@functools.lru_cache(maxsize=4)
def pattern(n):
    """Byte i is (i * 131 + i // 4096) mod 256: the tests compute the same."""
    base = bytes((i * 131) & 255 for i in range(4096))
    blocks = [base.translate(bytes((j + k) & 255 for j in range(256))) for k in range((n + 4095) // 4096)]
    return b"".join(blocks)[:n]


def chunked(body, size=65536):
    out = [b"%x\r\n" % len(body[i:i + size]) + body[i:i + size] + b"\r\n" for i in range(0, len(body), size)]
    return b"".join(out) + b"0\r\n\r\n"


# Transfer codings and header spellings, each reply served as "<name>_close", which closes
# after it, and as "<name>_open", which keeps the connection for 3 s.
CODING_HELLO = b"5\r\nhello\r\n0\r\n\r\n"
CODINGS = {
    "te_upper": b"Transfer-Encoding: CHUNKED\r\n",
    "te_capital": b"Transfer-Encoding: Chunked\r\n",
    "te_capital_and_length": b"Transfer-Encoding: Chunked\r\nContent-Length: 15\r\n",
    "te_empty_line_then_chunked": b"Transfer-Encoding:\r\nTransfer-Encoding: chunked\r\n",
    "te_list_blanks": b"Transfer-Encoding: , ,\t chunked \t, \r\n",
    "te_gzip_line_chunked_line": b"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n",
    "te_gzip_chunked": b"Transfer-Encoding: gzip, chunked\r\n",
    "te_chunked_gzip": b"Transfer-Encoding: chunked, gzip\r\n",
    "te_chunked_twice": b"Transfer-Encoding: chunked\r\nTransfer-Encoding: CHUNKED\r\n",
    "te_gzip": b"Transfer-Encoding: gzip\r\n",
    "te_space_colon": b"Transfer-Encoding : chunked\r\n",
    # A bare LF or CR ends a line for some readers only: the field behind it is hidden from the others.
    "bare_lf_before_te": b"Content-Length: 15\r\nX-Note: a\nTransfer-Encoding: chunked\r\n",
    "bare_lf_before_length": b"X-Note: a\nContent-Length: 15\r\n",
    "bare_cr_before_te": b"Content-Length: 15\r\nX-Note: a\rTransfer-Encoding: chunked\r\n",
    "connection_too_long": b"Transfer-Encoding: chunked\r\nConnection: " + b"x, " * 350 + b"close\r\n",
    # A line that starts with a blank continues the one before it (obs-fold); readers join it,
    # drop it or keep the line end in the value, each in its own way.
    "te_folded_gzip": b"Transfer-Encoding: chunked\r\n , gzip\r\n",
    "te_folded_onto_empty": b"Content-Length: 15\r\nTransfer-Encoding:\r\n chunked\r\n",
    "te_tab_folded": b"Transfer-Encoding:\r\n\tchunked\r\n",
}
CHUNKED = b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
# Chunked bodies whose size lines hold a control character before their CRLF: curl and Python
# end such a line at a bare LF and read another chunk than the one up to the CRLF.
CHUNK_LINES = {
    "chunk_ext_bare_lf": CHUNKED + b"5;\nPPPPP\r\n0\r\n\r\n",
    "chunk_ext_bare_cr": CHUNKED + b"5;\rPPPPP\r\n0\r\n\r\n",
    "chunk_size_bare_lf": CHUNKED + b"5\nhello\r\n0\r\n\r\n",
    "chunk_ext_control": CHUNKED + b"5;a\x01b\r\nhello\r\n0\r\n\r\n",
    "last_chunk_bare_lf": CHUNKED + b"5\r\nhello\r\n0;\n\r\n\r\n",
    "chunk_ext_tab": CHUNKED + b"5;\tname=value\r\nhello\r\n0\r\n\r\n",
    # Blanks before the semicolon and around "=" (RFC 9112 section 7.1.1): curl and Python read
    # these bodies. A blank and then no extension, or a blank inside the size, is no size line.
    "chunk_ext_blanks": CHUNKED + b"5 ; name = value\r\nhello\r\n0 ; n = \"v w\"\r\n\r\n",
    "chunk_ext_tab_before": CHUNKED + b"5\t;name=value\r\nhello\r\n0\t\t;\tn\t=\tv\r\n\r\n",
    "chunk_ext_two_spaced": CHUNKED + b"5;a = 1 ; b=2\r\nhello\r\n0\r\n\r\n",
    "chunk_size_trailing_blank": CHUNKED + b"5 \r\nhello\r\n0\r\n\r\n",
    "chunk_size_blank_inside": CHUNKED + b"5 5\r\nhello\r\n0\r\n\r\n",
}
SPACED_LENGTH = b"HTTP/1.1 200 OK\r\nContent-Length : 3\r\n\r\nabc"


def coding_cases():
    replies = {name: b"HTTP/1.1 200 OK\r\n" + head + b"\r\n" + CODING_HELLO for name, head in CODINGS.items()}
    replies["length_space_colon"] = SPACED_LENGTH
    replies.update(CHUNK_LINES)
    out = {}
    for name, data in replies.items():
        out[name + "_close"] = [("send", data), ("close",)]
        out[name + "_open"] = [("send", data), ("sleep", 3)]
    return out


@functools.lru_cache(maxsize=1)
def cases():
    big_header = b"X-Filler: " + b"a" * 17000 + b"\r\n"
    return {
        "ok": [("send", reply(b"200 OK", b"hello"))],
        "bytewise": [("bytes", reply(b"200 OK", b"0123456789"))],
        "huge_header": [("send", b"HTTP/1.1 200 OK\r\n" + big_header + b"Content-Length: 2\r\n\r\nok")],
        "no_status_line": [("send", b"x" * 17000), ("sleep", 3)],
        "status_099": [("send", b"HTTP/1.1 099 Odd\r\nContent-Length: 2\r\n\r\nok")],
        "interim_103": [("send", b"HTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n" + reply(b"200 OK", b"final"))],
        "half_body": [("send", b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + b"h" * 50), ("close",)],
        "close_at_once": [("close",)],
        "extra_after_body": [("send", reply(b"200 OK", b"exact") + b"GARBAGE-AFTER-BODY")],
        # Longer than the client's input buffer: the rest of the body is received on its own.
        "extra_after_long_body": [("send", reply(b"200 OK", b"b" * 100000) + b"GARBAGE-AFTER-BODY")],
        "te_and_length": [("send", b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 10\r\n\r\n"
                                   b"5\r\nhello\r\n0\r\n\r\n")],
        "chunk_ext": [("send", b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                               b"1A;name=value\r\n" + b"z" * 26 + b"\r\n0\r\n\r\n")],
        "chunk_bad_hex": [("send", b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n"),
                          ("sleep", 3)],
        "chunk_no_crlf": [("send", b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcXY3\r\ndef\r\n0\r\n\r\n"),
                          ("sleep", 3)],
        "chunk_long_line": [("send", b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + b"0" * 2000),
                            ("sleep", 3)],
        "chunk_trailers": [("send", b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                    b"4\r\nwiki\r\n5\r\npedia\r\n0\r\nX-Check: 1\r\nX-More: 2\r\n\r\n"), ("sleep", 3)],
        "chunk_closed_mid": [("send", b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc"), ("close",)],
        "silence": [("sleep", 4)],
        "slow_drip": [("send", b"HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n"),
                      ("drip", b"d" * 20, 0.1)],
        # A byte every 0.1 s for 30 s: only a total limit ends it soon.
        "long_drip": [("send", b"HTTP/1.1 200 OK\r\nContent-Length: 300\r\n\r\n"),
                      ("drip", b"d" * 300, 0.1)],
        "redirect_late_body": [("send", b"HTTP/1.1 302 Found\r\nLocation: /ok\r\nContent-Length: 20\r\n\r\n"),
                               ("sleep", 0.3), ("send", b"L" * 20)],
        "location_bare_lf": [("send", b"HTTP/1.1 302 Found\r\nLocation: /ok\nX-Injected: 1\r\nContent-Length: 0\r\n\r\n")],
        "https_location": [("send_fmt", b"HTTP/1.1 302 Found\r\nLocation: https://127.0.0.1:%(sink)d/ok\r\n"
                                        b"Content-Length: 0\r\n\r\n")],
        "length_not_digits": [("send", b"HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\nhello")],
        "two_lengths": [("send", b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!")],
        "status_204": [("send", b"HTTP/1.1 204 No Content\r\n\r\n"), ("sleep", 3)],
        "status_304": [("send", b"HTTP/1.1 304 Not Modified\r\nETag: \"v1\"\r\n\r\n"), ("sleep", 3)],
        "length_zero": [("send", b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"), ("sleep", 3)],
        "error_known_length": [("send", b"HTTP/1.1 404 Not Found\r\nContent-Length: 8\r\n\r\nnot"), ("sleep", 0.3),
                               ("send", b" here")],
        "until_close": [("send", b"HTTP/1.1 200 OK\r\n\r\nbody until close"), ("close",)],
        "skip_prefix": [("send", b"\r\n\r\nnoise" + reply(b"200 OK", b"after"))],
        # Whole replies written at once, then the close: every byte is in the client's
        # kernel buffer when the hang-up is seen.
        "mib_until_close": [("send", b"HTTP/1.1 200 OK\r\n\r\n" + pattern(1 << 20)), ("close",)],
        "mib_length_close": [("send", reply(b"200 OK", pattern(1 << 20))), ("close",)],
        "mib_chunked_close": [("send", b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                               chunked(pattern(1 << 20))), ("close",)],
        # Redirects that move to another port, another host, or stay: a new connection each.
        "redirect_other_port": [("send_fmt", b"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:%(alt)d/ok\r\n"
                                             b"Content-Length: 0\r\n\r\n")],
        "redirect_other_host": [("send_fmt", b"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.2:%(main)d/ok\r\n"
                                             b"Content-Length: 0\r\n\r\n")],
        "redirect_same_origin": [("send_fmt", b"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:%(main)d/ok\r\n"
                                              b"Connection: close\r\nContent-Length: 0\r\n\r\n")],
        # A streamed body (by its type) cut by a reset at 40 of 100 bytes.
        "stream_reset": [("send", b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                  b"Content-Length: 100\r\n\r\n" + b"s" * 40), ("sleep", 0.2), ("reset",)],
        "error_until_close": [("send", b"HTTP/1.1 404 Not Found\r\n\r\nnot "), ("sleep", 0.3),
                              ("send", b"found here"), ("close",)],
        "tenmib_until_close": [("send", b"HTTP/1.1 200 OK\r\n\r\n" + pattern(10 << 20)), ("close",)],
        # "close" on the second Connection line: the redirect must not reuse this connection.
        "redirect_close_second_line": [("send", b"HTTP/1.1 302 Found\r\nLocation: /ok\r\n"
                                                b"Connection: keep-alive\r\nConnection: Close\r\n"
                                                b"Content-Length: 0\r\n\r\n"), ("close",)],
        # HTTP/1.0 keeps a connection only when the reply says keep-alive; "again" answers the
        # next request on the same connection.
        "http10_redirect": [("send", b"HTTP/1.0 302 Found\r\nLocation: /http10_target\r\nContent-Length: 0\r\n\r\n"),
                            ("close",)],
        "http10_target": [("send", b"HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\ntarget"), ("close",)],
        "http10_keep_alive_redirect": [("send", b"HTTP/1.0 302 Found\r\nLocation: /ok\r\nConnection: keep-alive\r\n"
                                                b"Content-Length: 0\r\n\r\n"),
                                       ("again", b"HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nkept")],
        # HTTP/1.1 without "close", closed all the same right after the reply.
        "redirect_then_close": [("send", b"HTTP/1.1 302 Found\r\nLocation: /ok\r\nContent-Length: 0\r\n\r\n"),
                                ("close",)],
        # Three redirects on the same host from a server that closes after each reply.
        "close_chain_1": [("send", b"HTTP/1.1 302 Found\r\nLocation: /close_chain_2\r\nContent-Length: 0\r\n\r\n"),
                          ("close",)],
        "close_chain_2": [("send", b"HTTP/1.1 302 Found\r\nLocation: /close_chain_3\r\nContent-Length: 0\r\n\r\n"),
                          ("close",)],
        "close_chain_3": [("send", b"HTTP/1.1 302 Found\r\nLocation: /close_chain_end\r\nContent-Length: 0\r\n\r\n"),
                          ("close",)],
        "close_chain_end": [("send", reply(b"200 OK", b"end of chain")), ("close",)],
        # "close" folded onto the next line; the server would answer on the connection all the same.
        "redirect_folded_close": [("send", b"HTTP/1.1 302 Found\r\nLocation: /ok\r\nConnection:\r\n close\r\n"
                                           b"Content-Length: 0\r\n\r\n"),
                                  ("again", reply(b"200 OK", b"reused"))],
        "location_folded": [("send", b"HTTP/1.1 302 Found\r\nLocation:\r\n /ok\r\nContent-Length: 0\r\n\r\n")],
        "redirect_then_close_self": [("send", b"HTTP/1.1 302 Found\r\nLocation: /redirect_then_close_self\r\n"
                                              b"Content-Length: 0\r\n\r\n"), ("close",)],
        **coding_cases(),
    }


def read_request(conn):
    data = b""
    conn.settimeout(5)
    while b"\r\n\r\n" not in data:
        piece = conn.recv(65536)
        if not piece:
            return data
        data += piece
    head, _, rest = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(rest) < length:
        piece = conn.recv(65536)
        if not piece:
            break
        rest += piece
    return head + b"\r\n\r\n" + rest


def record(request, conn, number):
    with LOCK:
        COUNT[0] += 1
        n = COUNT[0]
    with open(os.path.join(OUT, "%d.req" % n), "wb") as f:
        f.write(request)
    address = conn.getsockname()
    with open(os.path.join(OUT, "%d.conn" % n), "w") as f:
        f.write("%s %d %d" % (address[0], address[1], number))


def redirect_by_query(conn, number, request):
    """/r/<status>/...?loc=<Location, percent-encoded>: that status with that Location (a line
    for each loc, in their order) and no body, on a kept connection; any other request on it
    gets 200 "landed"."""
    while request:
        target = request.split(b" ")[1] if request.count(b" ") >= 2 else b""
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(target).query.decode("latin-1"), encoding="latin-1")
        parts = target.split(b"/")
        if "loc" in query and len(parts) > 2 and parts[1] == b"r":
            locations = b"".join(b"Location: " + loc.encode("latin-1") + b"\r\n" for loc in query["loc"])
            conn.sendall(b"HTTP/1.1 " + parts[2] + b" Moved\r\n" + locations + b"Content-Length: 0\r\n\r\n")
        else:
            conn.sendall(reply(b"200 OK", b"landed"))
        request = read_request(conn)
        if request:
            record(request, conn, number)


def serve(conn):
    sending = False
    with LOCK:
        CONNECTIONS[0] += 1
        number = CONNECTIONS[0]
    try:
        request = read_request(conn)
        record(request, conn, number)
        # A client on a loaded machine may leave a body unread for a while; a send that
        # times out ends the connection with a reset below, never with a clean end.
        conn.settimeout(60)
        sending = True
        parts = request.split(b" ")
        name = parts[1].lstrip(b"/").split(b"/")[0].split(b"?")[0].decode() if len(parts) > 1 else ""
        if name == "r":
            redirect_by_query(conn, number, request)
            return
        steps = cases().get(name, [("send", reply(b"404 Not Found", b"no such case"))])
        for step in steps:
            if step[0] == "send":
                conn.sendall(step[1])
            elif step[0] == "send_fmt":
                conn.sendall(step[1] % PORTS)
            elif step[0] == "bytes":
                for i in range(len(step[1])):
                    conn.sendall(step[1][i:i + 1])
                    time.sleep(0.002)
            elif step[0] == "drip":
                for i in range(len(step[1])):
                    conn.sendall(step[1][i:i + 1])
                    time.sleep(step[2])
            elif step[0] == "again":
                more = read_request(conn)
                if not more:
                    break
                record(more, conn, number)
                conn.settimeout(60)
                conn.sendall(step[1])
            elif step[0] == "sleep":
                time.sleep(step[1])
            elif step[0] == "close":
                break
            elif step[0] == "reset":
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                break
        sending = False
        if name == "ok" or name == "bytewise":
            # keep-alive: serve the next request on the same connection
            more = read_request(conn)
            if more:
                record(more, conn, number)
                conn.sendall(reply(b"200 OK", b"again"))
    except OSError:
        # A close-delimited body cut here would read as whole: reset instead.
        if sending:
            try:
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            except OSError:
                pass
    finally:
        conn.close()


def sink(listener):
    total = 0
    while True:
        conn, _ = listener.accept()
        conn.settimeout(1)
        try:
            while True:
                piece = conn.recv(65536)
                if not piece:
                    break
                total += len(piece)
        except OSError:
            pass
        conn.close()
        with open(os.path.join(OUT, "sink.count"), "w") as f:
            f.write(str(total))


def accept_loop(listener):
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


def listen(host, port):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((host, port))
    listener.listen(64)
    return listener


def main():
    sink_listener = socket.socket()
    sink_listener.bind(("127.0.0.1", 0))
    sink_listener.listen(8)
    PORTS[b"sink"] = sink_listener.getsockname()[1]
    with open(os.path.join(OUT, "sink.count"), "w") as f:
        f.write("0")
    threading.Thread(target=sink, args=(sink_listener,), daemon=True).start()
    listener = listen("127.0.0.1", 0)
    PORTS[b"main"] = listener.getsockname()[1]
    alt = listen("127.0.0.1", 0)
    PORTS[b"alt"] = alt.getsockname()[1]
    threading.Thread(target=accept_loop, args=(alt,), daemon=True).start()
    threading.Thread(target=accept_loop, args=(listen("127.0.0.2", PORTS[b"main"]),), daemon=True).start()
    try:  # the same on ::1 where the machine has IPv6 loopback
        v6 = socket.socket(socket.AF_INET6)
        v6.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        v6.bind(("::1", PORTS[b"main"]))
        v6.listen(64)
        threading.Thread(target=accept_loop, args=(v6,), daemon=True).start()
    except OSError:
        pass
    cases()  # the long bodies are made once, before the first request
    print(PORTS[b"main"], PORTS[b"sink"], PORTS[b"alt"], flush=True)
    accept_loop(listener)


if __name__ == "__main__":
    main()
