# Answers each TCP connection with "peer <source address>", so a client sees which way its traffic left.
#   python3 peer_server.py ADDRESS PORT
import socketserver
import sys


class Peer(socketserver.BaseRequestHandler):
    def handle(self):
        self.request.sendall(("peer %s\n" % self.client_address[0]).encode())


socketserver.ThreadingTCPServer.allow_reuse_address = True
socketserver.ThreadingTCPServer.daemon_threads = True
socketserver.ThreadingTCPServer((sys.argv[1], int(sys.argv[2])), Peer).serve_forever()
