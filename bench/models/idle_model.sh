#!/usr/bin/env bash
# The devices model alone with the real tools and 250 managed devices that are all offline, inside a LAN
# of its own: the CPU of a minute (own and children), programs started, resident memory growth. Needs
# root (network namespaces); prints figures, asserts nothing.
#   idle_model.sh [build dir]
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
BUILD=${1:-$ROOT/build}
[[ $BUILD == /* ]] || BUILD="$ROOT/$BUILD"
DRIVER="$BUILD/bench/models/models_idle_driver"
DEVICES=250

if [[ $(id -u) -ne 0 ]]; then
    echo "idle_model: skipped (needs root for network namespaces)"
    exit 0
fi
if [[ ! -x $DRIVER ]]; then
    echo "idle_model: skipped ($DRIVER missing: build first)"
    exit 0
fi
# shellcheck source=../../tests/shell/silent_lan.sh
source "$ROOT/tests/shell/silent_lan.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/cv-idle-model-XXXXXX")
cleanup() {
    silent_lan_down
    rm -rf "$work"
}
trap cleanup EXIT
silent_lan_up "cvim$$${RANDOM}" || exit 1
mkdir -m 700 "$work/base"
silent_lan_devices "$work/base/devices.json" "$DEVICES"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
figures=$("$SILENT_LAN_IP" netns exec "$SILENT_LAN_NS" "$DRIVER" "$work/base" 20 60)
echo "idle_model: $figures (the model with real tools, timers as in use, a minute after the start-up work)"
