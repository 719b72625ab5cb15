# Small servers on a lab's uplink, so a client sees which way its traffic left:
#   python3 peer_server.py ADDRESS PORT        answers each TCP connection with "peer <source address>"
#   python3 peer_server.py ADDRESS PORT http   a "what is my address" web service: every GET is answered
#                                              with the caller's address alone (and a newline) as the body
#   python3 peer_server.py ADDRESS PORT closer a listener that is no SSH server: it accepts and hangs up,
#                                              in turn after reading the client's first line (the client
#                                              sees the connection closed) and at once with a reset
import http.server
import itertools
import socket
import socketserver
import struct
import sys


class Peer(socketserver.BaseRequestHandler):
    def handle(self):
        self.request.sendall(("peer %s\n" % self.client_address[0]).encode())


class Closer(socketserver.BaseRequestHandler):
    turns = itertools.count()

    def handle(self):
        if next(Closer.turns) % 2 == 0:
            self.request.recv(256)
            self.request.shutdown(socket.SHUT_RDWR)
        else:
            self.request.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.request.close()  # now: the server's own shutdown would send a FIN first


class Address(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = (self.client_address[0] + "\n").encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


address, port = sys.argv[1], int(sys.argv[2])
handler = {"http": Address, "closer": Closer}.get(sys.argv[3] if len(sys.argv) > 3 else "", Peer)
socketserver.ThreadingTCPServer.allow_reuse_address = True
socketserver.ThreadingTCPServer.daemon_threads = True
socketserver.ThreadingTCPServer((address, port), handler).serve_forever()
