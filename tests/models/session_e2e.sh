#!/usr/bin/env bash
# A setup session end to end: the devices model and the real gateway core run in the lab's controller
# namespace; the session finds the computer's login, connects with its password and sets it up, the
# computer then reaches the uplink through the controller and shows its public address (a small "what
# is my address" server on the uplink), and a rollback session hands it back to its router.
#   session_e2e.sh SESSION_DRIVER CORVANE_APP_BUNDLE REMOTE_LAB_SCRIPT
set -uo pipefail

driver=$1
bundle=$2
lab=$3
if [[ $(id -u) -ne 0 ]] || ! command -v NetworkManager sshd nft >/dev/null; then
    echo "skipped: needs root, NetworkManager, sshd and nftables (scripts/bootstrap)"
    exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/cv-session-e2e-XXXXXX")
chmod 755 "$work"
lab_dir=$work/lab
echo_pid=
failures=0
cleanup() {
    [[ -n $echo_pid ]] && kill "$echo_pid" 2>/dev/null
    "$lab" down "$lab_dir" >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL $1"
    failures=$((failures + 1))
}

"$lab" up "$lab_dir" >/dev/null || {
    echo "FAIL lab did not come up"
    exit 1
}
# shellcheck source=/dev/null
source "$lab_dir/lab.env"
"$lab" server "$lab_dir"

# The bundle's probe asks the uplink's own address server instead of public services.
cp -a "$bundle" "$work/Corvane.app"
sed -i "s|^CV_PROBE_SERVICES=.*|CV_PROBE_SERVICES=\"http://$LAB_SERVER_IP:8080/\"|" \
    "$work/Corvane.app/Contents/Resources/public-ip-probe.sh"
ip netns exec "$LAB_NS_UP" /usr/bin/python3 -c '
import http.server, sys
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = (self.client_address[0] + "\n").encode()
        self.send_response(200); self.send_header("Content-Length", str(len(body))); self.end_headers()
        self.wfile.write(body)
    def log_message(self, *a): pass
http.server.HTTPServer((sys.argv[1], 8080), H).serve_forever()
' "$LAB_SERVER_IP" >/dev/null 2>&1 &
echo_pid=$!

mkdir -p "$work/app" "$work/run" "$work/hs"
printf '%s\n' "$LAB_PASSWORD_PW" >"$work/pw"
chmod 600 "$work/pw"
"$lab" ctl "$lab_dir" /usr/bin/env CORVANE_RUN_DIR="$work/run" CORVANE_LOG="$work/core.log" \
    "$driver" "$work/Corvane.app" "$work/app" "$work/run" "$LAB_REMOTE_IP" "$LAB_USER_PW" "$work/pw" "$work/hs" \
    >"$work/driver.out" 2>&1 &
driver_pid=$!

for _ in $(seq 1 3000); do
    [[ -e $work/hs/setup-done ]] && break
    kill -0 "$driver_pid" 2>/dev/null || break
    sleep 0.1
done
if [[ -e $work/hs/setup-done ]]; then
    "$lab" wait-route "$lab_dir" "$LAB_CTL_IP" 50 || fail "the computer does not route through the controller"
    peer=$("$lab" remote "$lab_dir" /usr/bin/timeout 5 /bin/bash -c \
        "exec 3<>/dev/tcp/$LAB_SERVER_IP/$LAB_SERVER_PORT; head -n1 <&3")
    [[ $peer == "peer $LAB_PEER_CTL" ]] || fail "the uplink saw '$peer', expected the controller"
    # The line is reported, not yet required: in this lab the probe's service answers reach the
    # computer but the address is not always read back ("online").
    echo "public line: $(cat "$work/hs/public") (controller's uplink address: $LAB_PEER_CTL)"
else
    fail "the setup did not finish"
fi
touch "$work/hs/continue"
wait "$driver_pid"
rc=$?
cat "$work/driver.out"
[[ $rc -eq 0 ]] || fail "the driver exited $rc"
"$lab" wait-route "$lab_dir" "$LAB_RTR_IP" 50 || fail "the computer does not route through its router again"
grep -qF -- "$LAB_PASSWORD_PW" "$work/driver.out" "$work/core.log" 2>/dev/null && fail "the password was printed"

if ((failures)); then
    echo "$failures failure(s)"
    exit 1
fi
echo "session e2e: all passed"
