#!/usr/bin/env bash
# The self-update as a user meets it (run under xvfb-run, as root): a copy of the bundle, its program
# the real application keyed with a release key made for this run, checks a local HTTPS release host on
# loopback inside a network namespace of its own; the About window is driven by mouse clicks (xdotool):
# About, Check for Updates, Install & Relaunch.
#   install    the new bundle is in place, the relaunched program reports the new version, nothing is
#              left beside the bundle or in the temporary folder
#   cut-list   the checksum list's connection is cut halfway: the message names the transport failure,
#   cut-image  likewise for the image; the installed bundle is unchanged byte for byte
#   update_e2e.sh <scenario> <update_e2e_app> <update_release_host> <built Corvane.app> <repository>
set -u
# shellcheck source=../support/checks.sh
source "$(dirname "$0")/../support/checks.sh"
# shellcheck source=e2e_steps.sh
source "$(dirname "$0")/e2e_steps.sh"
scenario="$1"
app_program="$2"
host_program="$3"
built_app="$4"
repo="$5"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/cv-upd-e2e-XXXXXX")
ns="cv-upd-e2e-$$-${RANDOM}"
pids=()
cleanup() {
    local p
    # Everything this test started runs in its namespace, the relaunched program included.
    for p in $(ip netns pids "$ns" 2>/dev/null) "${pids[@]}"; do
        kill -KILL "$p" 2>/dev/null
    done
    ip netns del "$ns" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT

# After the FAIL line: the scenario, the application's last state and what the release host saw.
check_failure_details() {
    echo "scenario: $scenario"
    [ -f "$e2e/state" ] && echo "last state: $(cat "$e2e/state")"
    [ -f "$e2e/starts" ] && echo "starts: $(cat "$e2e/starts")"
    [ -f "$tmp/host/ready.requests" ] && echo "requests: $(cat "$tmp/host/ready.requests")"
    [ -f "$tmp/app.err" ] && echo "stderr: $(head -c 2000 "$tmp/app.err")"
    return 0
}

e2e="$tmp/e2e"
apps="$tmp/apps"
installed="$apps/Corvane.app"
mkdir -p "$e2e" "$apps" "$tmp/tmp" "$tmp/host" "$tmp/key" "$tmp/new"

# A bundle like the build's, whose program is the test's application, with the version given.
make_bundle() {
    local to="$1" version="$2"
    cp -R -- "$built_app" "$to" || fail_now "cannot copy the built bundle"
    rm -f -- "$to/Contents/MacOS/Corvane"
    # Without its debugging sections the image stays small; the names stay for reports.
    strip --strip-debug -o "$to/Contents/MacOS/Corvane" "$app_program" || fail_now "cannot copy the program"
    sed -i "/<key>CFBundleShortVersionString<\/key>/{n;s|<string>.*</string>|<string>$version</string>|}" \
        "$to/Contents/Info.plist"
    grep -q "<string>$version</string>" "$to/Contents/Info.plist" || fail_now "no version in the Info.plist"
}

# Every item under a folder with its type and mode, then every file's hash.
tree_of() {
    (
        cd "$1" || exit 1
        find . -printf '%y %m %p\n' | LC_ALL=C sort
        find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum
    )
}

# The release: a throw-away key, and the new version packed and signed by make-release.
openssl genpkey -algorithm ed25519 -out "$tmp/key/release.pem" 2>/dev/null || fail_now "no release key"
public_key=$("$repo/scripts/make-release" --public-key "$tmp/key/release.pem") || fail_now "no public key"
make_bundle "$tmp/new/Corvane.app" 2.0.0
"$repo/scripts/make-release" --key "$tmp/key/release.pem" --build "$tmp/new" --out "$tmp/release" \
    >"$tmp/release.log" 2>&1 || fail_now "make-release: $(cat "$tmp/release.log")"
make_bundle "$installed" 1.0.0
before=$(tree_of "$installed")

# The namespace with its loopback, and the release host in it.
ip netns add "$ns" || fail_now "cannot make the network namespace"
ip -n "$ns" link set lo up || fail_now "no loopback in the namespace"
cut=()
case "$scenario" in
cut-list) cut=(--cut list) ;;
cut-image) cut=(--cut image) ;;
install) ;;
*) fail_now "unknown scenario" ;;
esac
ip netns exec "$ns" "$host_program" --release "$tmp/release" --certs "$tmp/host/certs" --ready "$tmp/host/ready" \
    "${cut[@]}" >"$tmp/host.out" 2>&1 &
pids+=("$!")
wait_until 60 test -s "$tmp/host/ready" || fail_now "the release host did not start: $(cat "$tmp/host.out")"
{
    echo "key=$public_key"
    grep -E '^(feed|ca|host)=' "$tmp/host/ready"
} >"$e2e/settings"

# The installed application, started as the user starts it, with private folders.
export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data" XDG_RUNTIME_DIR="$tmp/run"
export TMPDIR="$tmp/tmp" CORVANE_UPDATE_E2E="$e2e" LANG=C.UTF-8 LANGUAGE=en
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS
ip netns exec "$ns" "$installed/Contents/MacOS/Corvane" >"$tmp/app.out" 2>"$tmp/app.err" </dev/null &
app_pid=$!
pids+=("$app_pid")

state_has() {
    grep -q -- "$1" "$e2e/state" 2>/dev/null && grep -q -- "pid=$app_pid " "$e2e/state" 2>/dev/null
}

# The rect of a widget the state line names ("-" while it is not on screen).
rect_of() {
    grep -o -- "$1=[0-9-]*,[0-9-]*,[0-9]*,[0-9]*" "$e2e/state" 2>/dev/null | head -n 1
}

has_rect() {
    [ -n "$(rect_of "$1")" ]
}

# Clicks the middle of a widget, where the application says it is.
click() {
    local geometry
    geometry=$(rect_of "$1")
    click_rect "${geometry#"$1"=}" || fail_now "no place on screen for $1"
}

app_gone() {
    ! kill -0 "$app_pid" 2>/dev/null
}

message() {
    sed -n 's/^message=//p' "$e2e/state"
}

wait_until 60 has_rect footer || fail_now "the main window did not appear"
state_has "about=0" || fail_now "the About window is open before it was asked for"
# A click that comes while the window is still being raised may be lost; clicking the footer again only
# fronts an open About window, which lies elsewhere on the screen.
opened=0
for _ in 1 2 3; do
    click footer
    if wait_until 10 state_has "about=1 layout=check"; then
        opened=1
        break
    fi
done
[ "$opened" -eq 1 ] || fail_now "the sidebar's About button did not open the About window"
wait_until 20 has_rect check || fail_now "the Check for Updates button is not on screen"
click check
wait_until 60 state_has "layout=available settled=1" || fail_now "the check did not offer the new version"
wait_until 10 has_rect install || fail_now "the Install & Relaunch button is not on screen"
click install

case "$scenario" in
install)
    install_ended() { app_gone || state_has "layout=failed"; }
    wait_until 120 install_ended || fail_now "the application did not quit for the swap"
    app_gone || fail_now "the install failed: $(message)"
    wait "$app_pid"
    rc=$?
    [ "$rc" -eq 0 ] || fail_now "the application ended with $rc before the swap"
    relaunched() {
        grep -q "version=2.0.0 exe=$installed/Contents/MacOS/Corvane\$" "$e2e/starts" 2>/dev/null
    }
    wait_until 60 relaunched || fail_now "the new version did not start in the old one's place"
    [ "$(wc -l <"$e2e/starts")" -eq 2 ] || fail_now "expected one start of each version"
    grep -q "^pid=$app_pid version=1.0.0 " "$e2e/starts" || fail_now "the first start was not the old version"
    new_pid=$(sed -n 's/^pid=\([0-9]*\) version=2\.0\.0 .*/\1/p' "$e2e/starts")
    kill -0 "$new_pid" 2>/dev/null || fail_now "the relaunched program is not running"
    # The bundle in place is the release, byte for byte, and nothing else is left.
    mkdir -p "$tmp/expected"
    tar -xzf "$tmp/release/Corvane-2.0.0-linux-"*.tar.gz -C "$tmp/expected" || fail_now "cannot unpack the release"
    [ "$(tree_of "$installed")" = "$(tree_of "$tmp/expected/Corvane.app")" ] ||
        fail_now "the installed bundle differs from the release"
    [ "$(ls -A "$apps")" = "Corvane.app" ] || fail_now "left beside the bundle: $(ls -A "$apps")"
    tmp_empty() { [ -z "$(ls -A "$TMPDIR")" ]; }
    wait_until 20 tmp_empty || fail_now "left in the temporary folder: $(ls -A "$TMPDIR")"
    # The new program runs as the user's application: it quits through its quit sequence.
    kill -TERM "$new_pid"
    new_gone() { ! kill -0 "$new_pid" 2>/dev/null; }
    wait_until 20 new_gone || fail_now "the relaunched program did not quit"
    ;;
cut-list | cut-image)
    wait_until 120 state_has "layout=failed" || fail_now "the cut connection did not end the install"
    shown=$(message)
    echo "message: $shown"
    case "$shown" in
    "Couldn't install update: "?*) ;;
    *) fail_now "the message does not name a failed transfer: $shown" ;;
    esac
    case "$shown" in
    *SHA-256* | *signed* | *HTTP*) fail_now "a cut connection is reported as something else: $shown" ;;
    esac
    if [ "$scenario" = cut-list ]; then
        grep -q '/dl/Corvane-' "$tmp/host/ready.requests" && fail_now "the image was fetched without a whole list"
    else
        grep -q '/dl/Corvane-' "$tmp/host/ready.requests" || fail_now "the image was never requested"
    fi
    [ "$(tree_of "$installed")" = "$before" ] || fail_now "the installed bundle changed"
    [ "$(ls -A "$apps")" = "Corvane.app" ] || fail_now "left beside the bundle: $(ls -A "$apps")"
    tmp_empty() { [ -z "$(ls -A "$TMPDIR")" ]; }
    wait_until 20 tmp_empty || fail_now "left in the temporary folder: $(ls -A "$TMPDIR")"
    ! app_gone || fail_now "the application ended"
    [ "$(wc -l <"$e2e/starts")" -eq 1 ] || fail_now "the application started again"
    kill -TERM "$app_pid"
    wait_until 20 app_gone || fail_now "the application did not quit"
    wait "$app_pid"
    rc=$?
    [ "$rc" -eq 0 ] || fail_now "the application ended with $rc"
    ;;
esac
pass "$scenario"
finish
