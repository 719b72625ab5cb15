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
  labtool.py addrstorm DEVICE RATE [PREFIX]
      prints `ip -batch` lines that add and remove an address of DEVICE (10.99.0.x/PREFIX, /32 unless
      given), RATE changes a second, until SIGTERM (pipe them into `ip -batch -` in the namespace of
      DEVICE)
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


def addrstorm(device, rate, prefix=32):
    out = sys.stdout
    done = 0
    start = time.monotonic()
    while not stopping:
        due = int((time.monotonic() - start) * rate)
        lines = []
        while done < due:
            host = done // 2 % 250 + 1
            verb = "add" if done % 2 == 0 else "del"
            lines.append("address %s 10.99.0.%d/%d dev %s\n" % (verb, host, prefix, device))
            done += 1
        if lines:
            try:
                out.write("".join(lines))
                out.flush()
            except BrokenPipeError:
                return
        time.sleep(0.002)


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
    if argv[1:2] in (["stream"], ["tun"], ["addrstorm"]):
        signal.signal(signal.SIGTERM, on_term)
    if len(argv) in (6, 7) and argv[1] == "stream":
        stream(argv[2], int(argv[3]), int(argv[4]), argv[5], argv[6] if len(argv) == 7 else None)
    elif len(argv) == 5 and argv[1] == "tun":
        tun(argv[2], argv[3], argv[4])
    elif len(argv) in (4, 5) and argv[1] == "addrstorm":
        addrstorm(argv[2], int(argv[3]), int(argv[4]) if len(argv) == 5 else 32)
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
