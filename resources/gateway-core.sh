#!/bin/bash
# Gateway core: runs as root, routes the LAN's devices out through this computer.
# Subcommands: launch <app pid> <control dir> | service <app pid> <control dir> | cleanup
set -euo pipefail

RUN_DIR="${CORVANE_RUN_DIR:-/var/run/corvane}"
LOG_FILE="${CORVANE_LOG:-/var/log/corvane.log}"

main() {
    case "${1-}" in
        launch) shift; echo "not yet" >&2; exit 1 ;;
        service) shift; exit 1 ;;
        cleanup) exit 0 ;;
        *) echo "usage: $0 launch <app pid> <control dir> | cleanup" >&2; exit 2 ;;
    esac
}

main "$@"
