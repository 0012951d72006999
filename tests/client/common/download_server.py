#!/usr/bin/env python3
"""HTTP/1.1 server on 127.0.0.1 for the download tests: redirect hops and final replies.

Usage: download_server.py BODY_FILE LOG_FILE. Prints its port. Every request is appended
to LOG_FILE ("GET <path> <Accept-Encoding>") before it is answered.

  /hop/<code>/<n>/<framing>  <code> with a 145-byte body and a Content-Length, kept alive;
                             Location /hop/<code>/<n-1>/<framing>, or /file/<framing> at 0
  /user-hop/<n>              302 as /hop, its Location absolute and with the user information
                             tok3n:h1dden: /user-hop/<n-1>, or /file/length at 0
  /cut/gzip                  BODY_FILE gzip-encoded with its full Content-Length, cut in half
                             by closing the connection
  /stall                     a Content-Length, part of BODY_FILE, then nothing more
  /to[?<location>[&...]]     302 with a Location field for each <location> (percent-decoded),
                             or without a Location
  /file/<framing>            BODY_FILE as "length" (Content-Length), "chunked",
                             "close" (no length, the connection closes), "empty" (no body) or
                             "gzip" (Content-Encoding: gzip with a Content-Length; the bytes
                             sent are written to BODY_FILE.gz) or "cut" (chunked, half of
                             BODY_FILE in 4096-byte chunks, then the connection closes
                             without the last chunk) or "short" (the Content-Length of
                             BODY_FILE, half of it, then the connection closes)
"""
import gzip
import http.server
import sys
import time
import urllib.parse

BODY = open(sys.argv[1], 'rb').read()
GZIPPED = gzip.compress(BODY, mtime=0)
with open(sys.argv[1] + '.gz', 'wb') as out:
    out.write(GZIPPED)
LOG = open(sys.argv[2], 'a')
PAGE = (b'<html>\r\n<head><title>Moved</title></head>\r\n<body>\r\n<center><h1>Moved</h1></center>\r\n'
        b'<hr><center>test server</center>\r\n</body>\r\n</html>\r\n').ljust(145, b' ')


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *args):
        pass

    def do_GET(self):
        LOG.write('GET %s %s\n' % (self.path, self.headers.get('Accept-Encoding', '-')))
        LOG.flush()
        parts = self.path.split('/')
        if len(parts) == 5 and parts[1] == 'hop':
            code, hops, framing = int(parts[2]), int(parts[3]), parts[4]
            self.redirect(code, '/hop/%d/%d/%s' % (code, hops - 1, framing) if hops > 0 else '/file/' + framing)
        elif len(parts) == 3 and parts[1] == 'user-hop':
            hops = int(parts[2])
            self.redirect(302, 'http://tok3n:h1dden@127.0.0.1:%d%s' % (
                self.server.server_address[1], '/user-hop/%d' % (hops - 1) if hops > 0 else '/file/length'))
        elif self.path == '/cut/gzip':
            self.send_response(200)
            self.send_header('Content-Encoding', 'gzip')
            self.send_header('Content-Length', str(len(GZIPPED)))
            self.end_headers()
            self.wfile.write(GZIPPED[:len(GZIPPED) // 2])
            self.close_connection = True
        elif self.path == '/stall':
            self.send_response(200)
            self.send_header('Content-Length', str(len(BODY)))
            self.end_headers()
            self.wfile.write(BODY[:len(BODY) // 2])
            time.sleep(3600)
        elif self.path == '/to' or self.path.startswith('/to?'):
            self.send_response(302)
            if '?' in self.path:
                for location in self.path.split('?', 1)[1].split('&'):
                    self.send_header('Location', urllib.parse.unquote(location))
            self.send_header('Content-Length', '0')
            self.end_headers()
        elif len(parts) == 3 and parts[1] == 'file':
            self.send_file(parts[2])
        else:
            self.send_response(404)
            self.send_header('Content-Length', '0')
            self.end_headers()

    def redirect(self, code, location):
        self.send_response(code)
        self.send_header('Location', location)
        self.send_header('Content-Type', 'text/html')
        self.send_header('Content-Length', str(len(PAGE)))
        self.end_headers()
        self.wfile.write(PAGE)

    def send_file(self, framing):
        self.send_response(200)
        self.send_header('Content-Type', 'application/octet-stream')
        if framing == 'length':
            self.send_header('Content-Length', str(len(BODY)))
            self.end_headers()
            self.wfile.write(BODY)
        elif framing == 'chunked':
            self.send_header('Transfer-Encoding', 'chunked')
            self.end_headers()
            for start in range(0, len(BODY), 7000):
                piece = BODY[start:start + 7000]
                self.wfile.write(b'%x\r\n%s\r\n' % (len(piece), piece))
            self.wfile.write(b'0\r\n\r\n')
        elif framing == 'close':
            self.send_header('Connection', 'close')
            self.end_headers()
            self.wfile.write(BODY)
            self.close_connection = True
        elif framing == 'cut':
            self.send_header('Transfer-Encoding', 'chunked')
            self.end_headers()
            half = BODY[:len(BODY) // 2]
            for start in range(0, len(half), 4096):
                piece = half[start:start + 4096]
                self.wfile.write(b'%x\r\n%s\r\n' % (len(piece), piece))
            self.close_connection = True
        elif framing == 'short':
            self.send_header('Content-Length', str(len(BODY)))
            self.end_headers()
            self.wfile.write(BODY[:len(BODY) // 2])
            self.close_connection = True
        elif framing == 'empty':
            self.send_header('Content-Length', '0')
            self.end_headers()
        elif framing == 'gzip':
            self.send_header('Content-Encoding', 'gzip')
            self.send_header('Content-Length', str(len(GZIPPED)))
            self.end_headers()
            self.wfile.write(GZIPPED)


server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
