#!/bin/bash
# The public-address probe end to end, inside network namespaces made for this run: this computer
# (192.168.67.1) probes a device (192.168.67.2) over a real sshd; the device runs a copy of
# public-ip-probe.sh whose service is a small HTTP server (10.67.0.2) that answers with the caller's
# address. Further sshd instances of the device hide curl, then wget too, then python3 as well; one key
# of the device has a forced command that writes without end.
# Usage: probe_netns.sh PROBE_DRIVER PROBE_SCRIPT
set -uo pipefail
# shellcheck source=../support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"

readonly SKIP=77
driver=$1
script=$2
IP=/usr/sbin/ip
[[ -x $IP ]] || IP=/sbin/ip
if [[ $(id -u) -ne 0 || ! -x /usr/sbin/sshd || ! -x /usr/bin/time ]]; then
    echo "SKIP: needs root, /usr/sbin/sshd and /usr/bin/time"
    exit "$SKIP"
fi

prefix="cvprobe$$${RANDOM}"
me=${prefix}me dev=${prefix}dev web=${prefix}web
work=$(mktemp -d)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    "$IP" netns del "$me" 2>/dev/null
    "$IP" netns del "$dev" 2>/dev/null
    "$IP" netns del "$web" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# Two links: this computer to the device, the device to the web server.
for ns in "$me" "$dev" "$web"; do
    "$IP" netns add "$ns"
    "$IP" -n "$ns" link set lo up
done
"$IP" -n "$me" link add eth0 type veth peer name eth0 netns "$dev"
"$IP" -n "$dev" link add up0 type veth peer name eth0 netns "$web"
"$IP" -n "$me" addr add 192.168.67.1/24 dev eth0
"$IP" -n "$dev" addr add 192.168.67.2/24 dev eth0
"$IP" -n "$dev" addr add 10.67.0.1/24 dev up0
"$IP" -n "$web" addr add 10.67.0.2/24 dev eth0
for link in "$me eth0" "$dev eth0" "$dev up0" "$web eth0"; do
    read -r ns name <<<"$link"
    "$IP" -n "$ns" link set "$name" up
done

# The web service: its answer depends on the file "mode" (the caller's address, a page, an error).
echo address >"$work/mode"
cat >"$work/web.py" <<PY
import http.server, socketserver, time
class Answer(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        mode = open("$work/mode").read().strip()
        if mode == "silent":
            time.sleep(120)
        body = {"address": self.client_address[0], "page": "<html>hello</html>"}.get(mode, "")
        self.send_response(500 if mode == "error" else 200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body.encode())
    def log_message(self, *args):
        pass
class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
Server(("10.67.0.2", 8080), Answer).serve_forever()
PY
"$IP" netns exec "$web" /usr/bin/python3 "$work/web.py" </dev/null >/dev/null 2>&1 &
web_pid=$!
pids+=("$web_pid")

# The device: one sshd with every tool, and three that hide some of them.
/usr/bin/ssh-keygen -q -t ed25519 -N '' -f "$work/host_key" || exit 1
/usr/bin/ssh-keygen -q -t ed25519 -N '' -f "$work/id_ed25519" || exit 1
/usr/bin/ssh-keygen -q -t ed25519 -N '' -f "$work/stranger" || exit 1
/usr/bin/ssh-keygen -q -t ed25519 -N '' -f "$work/flood" || exit 1
cp "$work/id_ed25519.pub" "$work/authorized_keys"
# A device whose forced command writes without end.
printf 'command="cat /dev/zero" %s\n' "$(cat "$work/flood.pub")" >>"$work/authorized_keys"
mkdir -p /run/sshd
declare -A hidden=([22]="" [2201]="/usr/bin/curl" [2202]="/usr/bin/curl /usr/bin/wget"
    [2203]="/usr/bin/curl /usr/bin/wget /usr/bin/python3")
for port in "${!hidden[@]}"; do
    cat >"$work/sshd_$port" <<CFG
ListenAddress 192.168.67.2:$port
HostKey $work/host_key
AuthorizedKeysFile $work/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PidFile none
LogLevel ERROR
CFG
    # An empty home: the machine's own shell start-up files (and the tools they add) stay out.
    mounts="mount -t tmpfs cv-home /root && "
    for tool in ${hidden[$port]}; do
        mounts+="mount --bind /dev/null $tool && "
    done
    "$IP" netns exec "$dev" unshare -m --propagation private /bin/sh -c \
        "${mounts}exec /usr/sbin/sshd -D -e -f $work/sshd_$port" </dev/null >>"$work/sshd.log" 2>&1 &
    pids+=($!)
    cat >"$work/ssh-$port" <<SH
#!/bin/sh
exec /usr/bin/ssh -o UserKnownHostsFile=$work/known_hosts -p $port "\$@"
SH
    chmod 755 "$work/ssh-$port"
done

# The script under test, with its service list pointed at the web server.
mkdir -p "$work/Probe.app/Contents/Resources"
sed 's|^CV_PROBE_SERVICES=.*|CV_PROBE_SERVICES="http://10.67.0.2:8080/"|' "$script" \
    >"$work/Probe.app/Contents/Resources/public-ip-probe.sh"
grep -q '^CV_PROBE_SERVICES="http://10.67.0.2:8080/"$' "$work/Probe.app/Contents/Resources/public-ip-probe.sh" ||
    fail "the service list is one variable at the top"
# Five services that accept and never answer: the script must give up by itself, well before the
# program's own limit ends the SSH client (which would read as an SSH failure).
mkdir -p "$work/Slow.app/Contents/Resources"
sed 's|^CV_PROBE_SERVICES=.*|CV_PROBE_SERVICES="http://10.67.0.2:8080/1 http://10.67.0.2:8080/2 http://10.67.0.2:8080/3 http://10.67.0.2:8080/4 http://10.67.0.2:8080/5"|' \
    "$script" >"$work/Slow.app/Contents/Resources/public-ip-probe.sh"

ready() {
    local port
    for port in "${!hidden[@]}"; do
        "$IP" netns exec "$me" /usr/bin/nc -z -w 1 192.168.67.2 "$port" 2>/dev/null || return 1
    done
    "$IP" netns exec "$dev" /usr/bin/curl -sf -o /dev/null http://10.67.0.2:8080/
}
wait_until 5 ready || true

# probe PORT EXPECTED [IDENTITY [BUNDLE]]
probe() {
    local port=$1 expected=$2 identity=${3:-$work/id_ed25519} bundle=${4:-$work/Probe.app} got
    got=$("$IP" netns exec "$me" "$driver" "$bundle" "$work/ssh-$port" "$identity" root 192.168.67.2)
    if [[ $got == "$expected" ]]; then
        pass "port $port ($(basename "$bundle")): $expected"
        return 0
    fi
    fail "port $port ($(basename "$bundle")): got '$got', expected '$expected'"
    return 1
}

probe 22 "address(10.67.0.1)"
probe 2201 "address(10.67.0.1)"
probe 2202 "address(10.67.0.1)"
probe 2203 "noTools"
probe 22 "sshFailed" "$work/stranger"
# Output without end: the probe stops it and fails, and its memory stays small.
got=$("$IP" netns exec "$me" /usr/bin/time -f %M -o "$work/peak-kib" "$driver" "$work/Probe.app" \
    "$work/ssh-22" "$work/flood" root 192.168.67.2)
check "a device that writes without end: sshFailed (got '$got')" test "$got" == sshFailed
peak=$(tail -n1 "$work/peak-kib")
check "a device that writes without end: the probe's peak resident memory stays under 100 MiB ($peak KiB)" \
    test "$peak" -lt 102400
echo page >"$work/mode"
probe 22 "reachable"
probe 2201 "reachable"
probe 2202 "reachable"
echo error >"$work/mode"
probe 22 "reachable"
probe 2202 "reachable"
echo silent >"$work/mode"
probe 22 "unreachable" "$work/id_ed25519" "$work/Slow.app" &
slow_curl=$!
probe 2201 "unreachable" "$work/id_ed25519" "$work/Slow.app" &
slow_wget=$!
probe 2202 "unreachable" "$work/id_ed25519" "$work/Slow.app" &
slow_python=$!
# Run side by side: each printed its line, and its failure is counted here.
wait "$slow_curl" || fail "services that never answer, through curl"
wait "$slow_wget" || fail "services that never answer, through wget"
wait "$slow_python" || fail "services that never answer, through python3"
kill "$web_pid"
wait "$web_pid" 2>/dev/null
probe 22 "unreachable"
probe 2201 "unreachable"
probe 2202 "unreachable"

if failed; then
    echo "sshd log:"
    cat "$work/sshd.log"
fi
finish
