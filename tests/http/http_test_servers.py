#!/usr/bin/python3
"""Local HTTP servers for the tests of the HTTP client.

  httpbin  Debian's httpbin application (Basic, Digest, status codes, redirects)
           under werkzeug's threaded server;
  raw      a server of the test's own for what httpbin cannot show (bodies
           framed by hand, early closes, NTLM, probes, MD5-sess), on 127.0.0.1;
  raw6     the same on ::1;
  tls      the same over TLS with the certificate and key of the PEM file
           given as the first argument.

Every server binds port 0. The script prints one line "<name> <port>" per
server and then serves until its standard input closes, so a test that ends
in any way takes its servers with it.

NTLM is checked with Debian's ntlm-auth as the oracle: the server answers the
NEGOTIATE message with a fixed CHALLENGE (server challenge 0123456789abcdef,
target information NbDomainName "Domain" and NbComputerName "Server") and
accepts an AUTHENTICATE message only when its NTLMv2 and LMv2 responses are
the ones ntlm-auth computes for user "User", domain "Domain" and password
"Password" with the client challenge and time the message carries.
"""

import base64
import hashlib
import hmac
import logging
import os
import socket
import ssl
import struct
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import httpbin
from ntlm_auth.compute_response import ComputeResponse
from ntlm_auth.messages import TargetInfo
from werkzeug.serving import make_server

NTLM_SERVER_CHALLENGE = bytes.fromhex("0123456789abcdef")
# NTOWFv1 of "Password" (MD4 of its UTF-16LE form, the published value): the
# oracle takes the hash where the system's hashlib lacks MD4.
NTLM_PASSWORD_HASH = "00000000000000000000000000000000:a4f49c406510bdcab6824ee7c30fd852"
DIGEST_REALM = "raw@test"
DIGEST_NONCE = "dcd98b7102dd2f0e8b11d0f600bfb0c093"

connections = 0
connections_lock = threading.Lock()


def pattern(length):
    return bytes(i % 251 for i in range(length))


def ntlm_target_info():
    info = TargetInfo()
    info[2] = "Domain".encode("utf-16-le")
    info[1] = "Server".encode("utf-16-le")
    return info


def ntlm_challenge_message():
    info = ntlm_target_info().pack()
    flags = 0x00000001 | 0x00000004 | 0x00000200 | 0x00008000 | 0x00080000 | 0x00800000 | 0x20000000 | 0x80000000
    header_length = 48
    target_name = "Server".encode("utf-16-le")
    message = b"NTLMSSP\0" + struct.pack("<I", 2)
    message += struct.pack("<HHI", len(target_name), len(target_name), header_length)
    message += struct.pack("<I", flags) + NTLM_SERVER_CHALLENGE + b"\0" * 8
    message += struct.pack("<HHI", len(info), len(info), header_length + len(target_name))
    return message + target_name + info


def ntlm_field(message, at):
    length, _, offset = struct.unpack_from("<HHI", message, at)
    return message[offset:offset + length]


def ntlm_check(message):
    """The user, or None when the AUTHENTICATE message does not prove the password."""
    if message[:8] != b"NTLMSSP\0" or struct.unpack_from("<I", message, 8)[0] != 3:
        return None
    lm, nt = ntlm_field(message, 12), ntlm_field(message, 20)
    domain = ntlm_field(message, 28).decode("utf-16-le")
    user = ntlm_field(message, 36).decode("utf-16-le")
    blob = nt[16:]
    timestamp, client_challenge = blob[8:16], blob[16:24]
    expected, _ = ComputeResponse._get_NTLMv2_response(user, NTLM_PASSWORD_HASH, domain, NTLM_SERVER_CHALLENGE,
                                                       client_challenge, timestamp, ntlm_target_info())
    expected_lm = ComputeResponse._get_LMv2_response(user, NTLM_PASSWORD_HASH, domain, NTLM_SERVER_CHALLENGE,
                                                     client_challenge)
    if nt != expected or lm != expected_lm or user.upper() != "USER" or domain != "Domain":
        return None
    return user


def digest_sess_expected(fields, method):
    def md5(text):
        return hashlib.md5(text.encode()).hexdigest()
    ha1 = md5(md5("user:%s:passwd" % DIGEST_REALM) + ":" + fields["nonce"] + ":" + fields["cnonce"])
    ha2 = md5(method + ":" + fields["uri"])
    return md5(":".join([ha1, fields["nonce"], fields["nc"], fields["cnonce"], "auth", ha2]))


def digest_fields(value):
    fields = {}
    for part in value[len("Digest "):].split(","):
        name, _, text = part.strip().partition("=")
        fields[name] = text.strip('"')
    return fields


class RawHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        global connections
        super().setup()
        with connections_lock:
            connections += 1
            self.connection_id = connections
        self.seen = []
        self.ntlm_state = None

    def log_message(self, format, *args):
        pass

    def reply(self, status, body=b"", headers=()):
        self.send_response(status)
        self.send_header("X-Connection", str(self.connection_id))
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0], 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b""):
                        pass
                    return data
                data += self.rfile.read(size)
                self.rfile.readline()
        return self.rfile.read(int(self.headers.get("Content-Length", "0")))

    def basic_ok(self):
        expected = "Basic " + base64.b64encode(b"user:passwd").decode()
        return self.headers.get("Authorization") == expected

    def do_GET(self):
        self.route()

    def do_POST(self):
        self.route()

    def do_PUT(self):
        self.route()

    def route(self):
        url = urllib.parse.urlsplit(self.path)
        parts = url.path.strip("/").split("/")
        query = dict(urllib.parse.parse_qsl(url.query))
        handler = getattr(self, "path_" + parts[0].replace("-", "_"), None)
        if not handler:
            self.read_body()
            return self.reply(404, b"no such path")
        handler(parts[1:], query)

    def path_fixed(self, args, query):
        self.reply(200, pattern(int(args[0])), [("Content-Type", "application/octet-stream")])

    def path_chunked(self, args, query):
        data, size = pattern(int(args[0])), int(args[1])
        self.send_response(200)
        self.send_header("X-Connection", str(self.connection_id))
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        for at in range(0, len(data), size):
            piece = data[at:at + size]
            self.wfile.write(b"%x;ext=1\r\n" % len(piece) + piece + b"\r\n")
        self.wfile.write(b"0\r\nX-Trailer: done\r\n\r\n")

    def path_until_close(self, args, query):
        self.wfile.write(b"HTTP/1.1 200 OK\r\nX-Connection: %d\r\n\r\n" % self.connection_id)
        self.wfile.write(pattern(int(args[0])))
        self.close_connection = True

    def path_early(self, args, query):
        length = int(args[0])
        self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % length)
        self.wfile.write(pattern(length // 2))
        self.close_connection = True

    def path_extra(self, args, query):
        self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokEXTRA")
        self.close_connection = True

    def path_close_after(self, args, query):
        self.reply(200, b"ok")
        self.close_connection = True

    def path_status(self, args, query):
        self.read_body()
        self.reply(int(args[0]), b"status")

    def path_headers(self, args, query):
        self.read_body()
        self.reply(200, str(self.headers).encode())

    def path_echo(self, args, query):
        length = self.headers.get("Content-Length", "-")
        chunked = self.headers.get("Transfer-Encoding", "-")
        body = self.read_body()
        self.reply(200, body, [("X-Method", self.command), ("X-Content-Length", length), ("X-Chunked", chunked)])

    def path_basic_echo(self, args, query):
        body = self.read_body()
        self.seen.append("%s:%d" % ("auth" if self.basic_ok() else "none", len(body)))
        if not self.basic_ok():
            return self.reply(401, b"who?", [("WWW-Authenticate", 'Basic realm="raw"')])
        self.reply(200, body, [("X-Seen", " ".join(self.seen))])

    def path_auth_redirect(self, args, query):
        if not self.basic_ok():
            return self.reply(401, b"who?", [("WWW-Authenticate", 'Basic realm="raw"')])
        self.reply(302, b"", [("Location", query["url"])])

    def path_redirect_to(self, args, query):
        self.read_body()
        self.reply(int(query.get("status", "302")), b"moved", [("Location", query["url"])])

    def path_both_auth(self, args, query):
        authorization = self.headers.get("Authorization", "")
        if authorization.startswith("Digest "):
            return self.reply(200, b"digest")
        if self.basic_ok():
            return self.reply(200, b"basic")
        self.reply(401, b"", [("WWW-Authenticate", 'Basic realm="raw"'),
                              ("WWW-Authenticate", 'Digest realm="%s", nonce="%s", qop="auth"' % (DIGEST_REALM,
                                                                                                 DIGEST_NONCE))])

    def path_digest_sess(self, args, query):
        self.read_body()
        authorization = self.headers.get("Authorization", "")
        if authorization.startswith("Digest "):
            fields = digest_fields(authorization)
            if fields.get("response") == digest_sess_expected(fields, self.command):
                return self.reply(200, b"digest-sess")
        challenge = 'Digest realm="%s", nonce="%s", qop="auth", algorithm=MD5-sess, opaque="op"' % (
            DIGEST_REALM, DIGEST_NONCE)
        self.reply(401, b"", [("WWW-Authenticate", challenge)])

    def path_ntlm(self, args, query):
        body = self.read_body()
        authorization = self.headers.get("Authorization", "")
        if not authorization and self.ntlm_state == "done":  # NTLM authenticates the connection
            return self.reply(200, ("ntlm %s %d" % (self.ntlm_user, len(body))).encode())
        if not authorization.startswith("NTLM "):
            self.ntlm_state = None
            return self.reply(401, b"", [("WWW-Authenticate", "NTLM")])
        message = base64.b64decode(authorization[5:])
        if message[8:12] == struct.pack("<I", 1):
            self.ntlm_state = "challenged"
            if args and args[0] == "bad":
                return self.reply(401, b"", [("WWW-Authenticate", "NTLM " + base64.b64encode(
                    ntlm_challenge_message()[:40] + b"\xff\xff\xff\x7f").decode())])
            challenge = base64.b64encode(ntlm_challenge_message()).decode()
            return self.reply(401, b"", [("WWW-Authenticate", "NTLM " + challenge)])
        user = ntlm_check(message) if self.ntlm_state == "challenged" else None
        if user is None:
            return self.reply(401, b"", [("WWW-Authenticate", "NTLM")])
        self.ntlm_state = "done"
        self.ntlm_user = user
        self.reply(200, ("ntlm %s %d" % (user, len(body))).encode())


class RawServer6(ThreadingHTTPServer):
    address_family = socket.AF_INET6


def serve(server):
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()


def main():
    logging.getLogger("werkzeug").setLevel(logging.ERROR)
    ThreadingHTTPServer.daemon_threads = True
    servers = [("httpbin", make_server("127.0.0.1", 0, httpbin.app, threaded=True)),
               ("raw", ThreadingHTTPServer(("127.0.0.1", 0), RawHandler)),
               ("raw6", RawServer6(("::1", 0), RawHandler))]
    if len(sys.argv) > 1:
        tls = ThreadingHTTPServer(("127.0.0.1", 0), RawHandler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[1])
        tls.socket = context.wrap_socket(tls.socket, server_side=True)
        servers.append(("tls", tls))
    for name, server in servers:
        serve(server)
        print(name, server.server_address[1], flush=True)
    sys.stdin.read()
    os._exit(0)


if __name__ == "__main__":
    main()
