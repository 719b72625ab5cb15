# A private session for a test of the application on a virtual display: its own temporary folder
# ($tmp), HOME, XDG folders and runtime folder, and a list of background processes ($pids) that are
# killed, with the folder removed, when the script ends. Sourced by the shell's end-to-end scripts.
#   session_env_init <name>
# shellcheck shell=bash

session_env_init() {
    tmp=$(mktemp -d "${TMPDIR:-/tmp}/$1-XXXXXX")
    pids=()
    trap session_env_cleanup EXIT
    export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data" XDG_RUNTIME_DIR="$tmp/run"
    mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
}

session_env_cleanup() {
    local p
    for p in "${pids[@]}"; do
        kill -KILL "$p" 2>/dev/null
    done
    rm -rf "$tmp"
}
