#!/usr/bin/python3
"""Small helpers of the core's namespace lab, each run inside a namespace by the tests.

  labtool.py stream ADDRESS PORT RATE COUNT_FILE [SOURCE]
      sends RATE UDP packets a second to ADDRESS:PORT (from the address SOURCE when given) until
      SIGTERM; how many it sent is in COUNT_FILE, every tenth of a second and at the end
  labtool.py tun NAME READY_FILE COUNT_FILE
      creates and holds open the tun device NAME (so it has carrier), drops what the kernel sends into
      it and, on SIGTERM, writes how many packets that was; READY_FILE appears once the device exists
  labtool.py listen ADDRESS PORT TEXT
      answers every TCP connection with TEXT
  labtool.py addrstorm DEVICES RATE PREFIX SUBNETS READY_FILE
      adds and removes an address of each of DEVICES (comma-separated, taken in turn; 10.99.s.x/PREFIX, s
      cycling through SUBNETS subnets), RATE changes a second in all, until SIGTERM; READY_FILE appears
      with the first change. The requests go to the kernel as rtnetlink messages in batches, without
      waiting for answers (`ip -batch` waits for each and makes a few thousand a second at most)
  labtool.py addrburst DEVICES COUNT [PREFIX [SUBNETS]]
      the same, COUNT changes at once
  labtool.py linkflap DEVICE RATE READY_FILE
      takes DEVICE down and up again RATE times a second, until SIGTERM (up at the end)
  labtool.py routestorm DEVICE RATE SUBNETS READY_FILE
      adds and removes a route of another program (10.98.s.0/24 dev DEVICE, proto static, s cycling
      through SUBNETS subnets), RATE changes a second, until SIGTERM
  labtool.py killat CMDLINE COMM SIGNAL SECONDS [HOLD]
      waits for a process whose command line starts with CMDLINE, then for a child of it named COMM, and
      sends that process SIGNAL the moment the child is seen; prints "hit" then, "missed" after SECONDS.
      With HOLD, the child is stopped first and continued HOLD seconds after the signal: a child that
      takes that long (a load on a busy computer)
  labtool.py killwhen CMDLINE PID SIGNAL SECONDS
      waits for a process whose command line starts with CMDLINE and sends PID SIGNAL the moment it is
      seen; prints "hit" then, "missed" after SECONDS
"""
import fcntl
import os
import select
import signal
import socket
import socketserver
import struct
import sys
import time

TUNSETIFF = 0x400454CA
IFF_TUN = 0x0001
IFF_NO_PI = 0x1000

stopping = False


def on_term(_signum, _frame):
    global stopping
    stopping = True


def write_count(path, count):
    """Replaces the file in one rename: a reader never sees it half written."""
    with open(path + ".new", "w") as out:
        out.write("%d\n" % count)
    os.replace(path + ".new", path)


def stream(address, port, rate, count_file, source=None):
    sock = socket.socket(socket.AF_INET6 if ":" in address else socket.AF_INET, socket.SOCK_DGRAM)
    if source:
        sock.bind((source, 0))
    sock.setblocking(False)
    payload = b"corvane-lab-stream" + b"." * 46
    sent = 0
    start = time.monotonic()
    told = start
    while not stopping:
        now = time.monotonic()
        due = int((now - start) * rate)
        while sent < due and not stopping:
            try:
                sock.sendto(payload, (address, port))
            except OSError:
                pass  # no route or a full queue still counts as a packet the device tried to send
            sent += 1
        if now - told >= 0.1:
            write_count(count_file, sent)
            told = now
        time.sleep(0.0005)
    write_count(count_file, sent)


def tun(name, ready_file, count_file):
    fd = os.open("/dev/net/tun", os.O_RDWR)
    fcntl.ioctl(fd, TUNSETIFF, struct.pack("16sH", name.encode(), IFF_TUN | IFF_NO_PI))
    with open(ready_file, "w") as out:
        out.write("ready\n")
    packets = 0
    while not stopping:
        ready, _, _ = select.select([fd], [], [], 0.2)
        if ready:
            try:
                os.read(fd, 65536)
                packets += 1
            except OSError:
                pass
    write_count(count_file, packets)


def listen(address, port, text):
    class Answer(socketserver.BaseRequestHandler):
        def handle(self):
            self.request.sendall((text + "\n").encode())

    socketserver.ThreadingTCPServer.allow_reuse_address = True
    socketserver.ThreadingTCPServer.daemon_threads = True
    socketserver.ThreadingTCPServer((address, port), Answer).serve_forever()


RTM_NEWLINK = 16
RTM_NEWADDR = 20
RTM_DELADDR = 21
RTM_NEWROUTE = 24
RTM_DELROUTE = 25
NLM_F_REQUEST = 0x1
NLM_F_EXCL = 0x200
NLM_F_CREATE = 0x400
IFA_ADDRESS = 1
IFA_LOCAL = 2
IFF_UP = 0x1
RTA_DST = 1
RTA_OIF = 4
RT_TABLE_MAIN = 254
RTPROT_STATIC = 4
RT_SCOPE_LINK = 253
RTN_UNICAST = 1


class Requests:
    """Changes made as rtnetlink requests, sent 64 to a datagram: REQUEST(number) builds the one with that
    number. The kernel's answers (errors only: no acknowledgement is asked for) are never read."""

    def __init__(self, request):
        self.sock = socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, socket.NETLINK_ROUTE)
        self.sock.bind((0, 0))
        self.request = request
        self.done = 0

    def send_until(self, count):
        while self.done < count:
            batch = range(self.done, min(count, self.done + 64))
            self.sock.send(b"".join(self.request(number) for number in batch))
            self.done = batch.stop

    def run(self, rate, ready_file):
        """RATE changes a second until SIGTERM; READY_FILE appears with the first."""
        self.send_until(1)
        with open(ready_file, "w") as out:
            out.write("ready\n")
        start = time.monotonic()
        while not stopping:
            self.send_until(1 + int((time.monotonic() - start) * rate))
            time.sleep(0.002)


def message(kind, flags, number, body):
    return struct.pack("IHHII", 16 + len(body), kind, flags, number, 0) + body


def attribute(kind, payload):
    return struct.pack("HH", 4 + len(payload), kind) + payload


def address_changes(devices, prefix, subnets):
    """Every address is added to a device, then removed at once; the devices take turns."""
    indexes = [socket.if_nametoindex(device) for device in devices.split(",")]

    def request(number):
        step = number // 2
        index = indexes[step % len(indexes)]
        step //= len(indexes)
        address = socket.inet_aton("10.99.%d.%d" % (step % subnets, step // subnets % 250 + 1))
        body = struct.pack("BBBBI", socket.AF_INET, prefix, 0, 0, index)
        body += attribute(IFA_LOCAL, address) + attribute(IFA_ADDRESS, address)
        if number % 2 == 0:
            return message(RTM_NEWADDR, NLM_F_REQUEST | NLM_F_CREATE | NLM_F_EXCL, number, body)
        return message(RTM_DELADDR, NLM_F_REQUEST, number, body)

    return Requests(request)


def link_flaps(device):
    """The device down, then up again."""
    index = socket.if_nametoindex(device)

    def request(number):
        up = IFF_UP if number % 2 else 0
        return message(RTM_NEWLINK, NLM_F_REQUEST, number, struct.pack("BxHiII", socket.AF_UNSPEC, 0, index, up, IFF_UP))

    return Requests(request)


def route_changes(device, subnets):
    """Every route is added, then removed at once, as another program's (proto static)."""
    index = socket.if_nametoindex(device)

    def request(number):
        step = number // 2
        destination = socket.inet_aton("10.98.%d.0" % (step % subnets))
        body = struct.pack("BBBBBBBBI", socket.AF_INET, 24, 0, 0, RT_TABLE_MAIN, RTPROT_STATIC, RT_SCOPE_LINK,
                           RTN_UNICAST, 0)
        body += attribute(RTA_DST, destination) + attribute(RTA_OIF, struct.pack("I", index))
        if number % 2 == 0:
            return message(RTM_NEWROUTE, NLM_F_REQUEST | NLM_F_CREATE | NLM_F_EXCL, number, body)
        return message(RTM_DELROUTE, NLM_F_REQUEST, number, body)

    return Requests(request)


def addrburst(devices, count, prefix=32, subnets=1):
    address_changes(devices, prefix, subnets).send_until(count)


def linkflap(device, rate, ready_file):
    flaps = link_flaps(device)
    flaps.run(2 * rate, ready_file)
    # Up at the end: an even number of changes.
    flaps.send_until(flaps.done + flaps.done % 2)


def cmdline_of(pid):
    try:
        with open("/proc/%s/cmdline" % pid, "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        return ""


def children_named(pid, comm):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            kids = f.read().split()
    except OSError:
        return None
    for kid in kids:
        try:
            with open("/proc/%s/comm" % kid) as f:
                if f.read().strip() == comm:
                    return kid
        except OSError:
            pass
    return ""


def parent_of(pid):
    try:
        with open("/proc/%s/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[1]
    except (OSError, IndexError):
        return ""


def find_process(cmdline):
    """The process whose command line starts with CMDLINE and whose parent's does not (a shell's own
    subshells have its command line too)."""
    for entry in os.listdir("/proc"):
        if entry.isdigit() and cmdline_of(entry).startswith(cmdline):
            if not cmdline_of(parent_of(entry)).startswith(cmdline):
                return int(entry)
    return None


def killat(cmdline, comm, signame, seconds, hold=0.0):
    deadline = time.monotonic() + seconds
    sig = getattr(signal, "SIG" + signame)
    target = None
    while time.monotonic() < deadline:
        if target is None:
            target = find_process(cmdline)
            continue
        kid = children_named(target, comm)
        if kid is None:
            target = None
        elif kid:
            if hold > 0:
                os.kill(int(kid), signal.SIGSTOP)
            os.kill(target, sig)
            print("hit", flush=True)
            if hold > 0:
                time.sleep(hold)
                os.kill(int(kid), signal.SIGCONT)
            return
    print("missed")


def killwhen(cmdline, pid, signame, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if find_process(cmdline) is not None:
            os.kill(pid, getattr(signal, "SIG" + signame))
            print("hit", flush=True)
            return
    print("missed")


def main(argv):
    if argv[1:2] in (["stream"], ["tun"], ["addrstorm"], ["linkflap"], ["routestorm"]):
        signal.signal(signal.SIGTERM, on_term)
    if len(argv) in (6, 7) and argv[1] == "stream":
        stream(argv[2], int(argv[3]), int(argv[4]), argv[5], argv[6] if len(argv) == 7 else None)
    elif len(argv) == 5 and argv[1] == "tun":
        tun(argv[2], argv[3], argv[4])
    elif len(argv) == 7 and argv[1] == "addrstorm":
        address_changes(argv[2], int(argv[4]), int(argv[5])).run(int(argv[3]), argv[6])
    elif len(argv) == 5 and argv[1] == "linkflap":
        linkflap(argv[2], int(argv[3]), argv[4])
    elif len(argv) == 6 and argv[1] == "routestorm":
        route_changes(argv[2], int(argv[4])).run(int(argv[3]), argv[5])
    elif len(argv) in (4, 5, 6) and argv[1] == "addrburst":
        addrburst(argv[2], int(argv[3]), *[int(value) for value in argv[4:]])
    elif len(argv) in (6, 7) and argv[1] == "killat":
        killat(argv[2], argv[3], argv[4], float(argv[5]), float(argv[6]) if len(argv) == 7 else 0.0)
    elif len(argv) == 6 and argv[1] == "killwhen":
        killwhen(argv[2], int(argv[3]), argv[4], float(argv[5]))
    elif len(argv) == 5 and argv[1] == "listen":
        listen(argv[2], int(argv[3]), argv[4])
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
