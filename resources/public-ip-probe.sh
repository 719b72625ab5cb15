#!/bin/bash
# Runs on a managed device (read by `bash -s` over SSH) and prints exactly one answer line:
#   ADDRESS <ipv4>   the public IPv4 address this device reaches the internet with
#   REACHABLE        a service answered, but with no address
#   NO_TOOLS         none of curl, wget and python3 is installed
#   UNREACHABLE      no service could be reached
# It finishes within 20 s and always exits 0. Every command reads /dev/null, so nothing consumes the
# rest of the script from standard input; the whole body is one function called on the last line.

# Plain "what is my address" services, asked in this order until one answers with an address.
CV_PROBE_SERVICES="https://api.ipify.org https://ipv4.icanhazip.com https://checkip.amazonaws.com https://ifconfig.me/ip"

cv_probe_main() {
    local budget=20 per_request=6 connect_timeout=4 max_body=64
    local started=$SECONDS tool="" reached=0 url body status remaining limit

    if cv_probe_has curl; then
        tool=curl
    elif cv_probe_has wget; then
        tool=wget
    elif cv_probe_has python3; then
        tool=python3
    else
        echo "NO_TOOLS"
        return 0
    fi

    for url in $CV_PROBE_SERVICES; do
        remaining=$((budget - (SECONDS - started)))
        if ((remaining < 2)); then
            break
        fi
        limit=$((remaining - 1 < per_request ? remaining - 1 : per_request))
        # Status: 0 body read, 1 the service answered without a usable body, 2 no answer at all.
        body=$(cv_probe_fetch "$tool" "$url" "$limit" "$connect_timeout" "$max_body" </dev/null)
        status=$?
        body=${body//[[:space:]]/}
        if ((status == 0)) && cv_probe_is_ipv4 "$body"; then
            echo "ADDRESS $body"
            return 0
        fi
        if ((status != 2)); then
            reached=1
        fi
    done

    if ((reached)); then
        echo "REACHABLE"
    else
        echo "UNREACHABLE"
    fi
    return 0
}

# Prints at most max_body bytes of the answer; exit 0 on success, 1 for an answer that is an error
# or too large, 2 when nothing answered.
cv_probe_fetch() {
    local tool=$1 url=$2 limit=$3 connect_timeout=$4 max_body=$5 out rc
    # The tools' own limits count per connection or per read; `timeout` bounds the whole request.
    local -a bound=()
    if cv_probe_has timeout; then
        bound=(timeout -k 1 "$limit")
    fi
    case $tool in
    curl)
        out=$("${bound[@]}" curl -4 -sS -f --max-time "$limit" --connect-timeout "$connect_timeout" \
            --max-filesize 4096 "$url" </dev/null 2>/dev/null | head -c "$max_body"
            exit "${PIPESTATUS[0]}")
        rc=$?
        case $rc in
        0) ;;
        5 | 6 | 7 | 28 | 35 | 52 | 56 | 124 | 137) rc=2 ;; # resolve, connect, time-out, TLS, no reply
        *) rc=1 ;;
        esac
        ;;
    wget)
        out=$("${bound[@]}" wget -4 -q -O - --timeout="$connect_timeout" --tries=1 "$url" </dev/null 2>/dev/null |
            head -c "$max_body"
            exit "${PIPESTATUS[0]}")
        rc=$?
        case $rc in
        0) ;;
        4 | 124 | 137) rc=2 ;; # network failure, time-out
        *) rc=1 ;;
        esac
        ;;
    python3)
        out=$("${bound[@]}" python3 -c '
import socket, sys, urllib.request, urllib.error
url, limit, size = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
real = socket.getaddrinfo
socket.getaddrinfo = lambda host, port, family=0, *rest: real(host, port, socket.AF_INET, *rest)
try:
    with urllib.request.urlopen(url, timeout=limit) as answer:
        sys.stdout.write(answer.read(size).decode("ascii", "replace"))
except urllib.error.HTTPError:
    sys.exit(1)
except Exception:
    sys.exit(2)
' "$url" "$limit" "$max_body" </dev/null 2>/dev/null)
        rc=$?
        ((rc > 2)) && rc=2
        ;;
    esac
    printf '%s' "$out"
    return "$rc"
}

# An executable program of that name on the PATH (`command -v` alone also names files that cannot run).
cv_probe_has() {
    local path
    path=$(command -v "$1" 2>/dev/null </dev/null) || return 1
    [[ -f $path && -x $path ]]
}

cv_probe_is_ipv4() {
    local address=$1 part
    [[ $address =~ ^([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})$ ]] || return 1
    for part in "${BASH_REMATCH[@]:1}"; do
        ((10#$part <= 255)) || return 1
    done
    return 0
}

cv_probe_main
