# The running stack of scripts/run and of the end-to-end stage of scripts/test:
# platform-webserver and messages as background processes of the calling
# script, each in a session of its own (so that a Ctrl-C reaches only the
# script, which stops them in order), and the checks that tell when they serve.
# Sourced; the caller has `set -euo pipefail`.

# stack_start_webserver BUILD_DIR LISTEN PLUGIN_SOCKET LOG_FILE [OPTIONS...]
# Starts platform-webserver on LISTEN ("a.b.c.d:port", port 0 for any) with its
# app socket at PLUGIN_SOCKET and further options; sets STACK_WEBSERVER_PID.
stack_start_webserver() {
    local build=$1 listen=$2 plugin=$3 log=$4
    shift 4
    setsid "$build/platform/webserver/platform-webserver" --listen "$listen" --plugin "$plugin" "$@" \
        </dev/null >>"$log" 2>&1 &
    STACK_WEBSERVER_PID=$!
}

# stack_demo_users BUILD_DIR USERS_FILE
# Writes the stand-in platform's users file (readable by its owner only) with
# two demo users of random passwords, and prints each user as a line
# "SIP<tab>DISPLAY NAME<tab>PASSWORD<tab>APPS": Alice may post in the topics
# "general" and "news", Bob in "general" and only read "news".
stack_demo_users() {
    local build=$1 file=$2 sip dn apps password hash
    (umask 077 && : >"$file.new")
    while IFS=: read -r sip dn apps; do
        password=$(head -c 12 /dev/urandom | base64 | tr '+/' '-_')
        hash=$(printf '%s\n' "$password" | "$build/platform/webserver/platform-webserver" --hash-password)
        printf '%s\t%s\t%s\t%s\n' "$sip" "$dn" "$hash" "$apps" >>"$file.new"
        printf '%s\t%s\t%s\t%s\n' "$sip" "$dn" "$password" "$apps"
    done <<'USERS'
alice:Alice Example:general,news
bob:Bob Builder:general,news~readonly
USERS
    mv "$file.new" "$file"
}

# stack_start_messages BUILD_DIR LOG_FILE ARGUMENTS...
# Starts messages stand-alone with the arguments; sets STACK_MESSAGES_PID.
stack_start_messages() {
    local build=$1 log=$2
    shift 2
    setsid "$build/src/service/messages" "$@" </dev/null >>"$log" 2>&1 &
    STACK_MESSAGES_PID=$!
}

# stack_alive PID: the process runs (and is not a zombie).
stack_alive() {
    local state
    [ -r "/proc/$1/stat" ] || return 1
    state=$(sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1)
    [ -n "$state" ] || return 1
    [ "$state" != Z ]
}

# stack_listen_port PID: the TCP port the process listens on, found through
# its socket descriptors (so it works whatever its log does with the line
# that names the port); nothing when it listens on none yet.
stack_listen_port() {
    local pid=$1 inodes hex
    inodes=$(ls -l "/proc/$pid/fd" 2>/dev/null | sed -n 's/.*socket:\[\([0-9]*\)\]$/\1/p' | tr '\n' ' ')
    [ -n "$inodes" ] || return 0
    hex=$(cat /proc/net/tcp /proc/net/tcp6 2>/dev/null | awk -v inodes=" $inodes" '
        $4 == "0A" && index(inodes, " " $10 " ") { n = split($2, address, ":"); print address[n]; exit }')
    [ -z "$hex" ] || echo $((16#$hex))
}

# stack_wait_port PID SECONDS: prints the port once the process listens.
stack_wait_port() {
    local pid=$1 seconds=$2 port i
    for ((i = 0; i < seconds * 10; i++)); do
        stack_alive "$pid" || return 1
        port=$(stack_listen_port "$pid")
        if [ -n "$port" ]; then
            echo "$port"
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# stack_websocket_open HOST PORT PATH: a websocket handshake on PATH is
# answered with 101 (the app has registered its websocket path).
stack_websocket_open() {
    local host=$1 port=$2 path=$3 status=""
    exec {fd}<>"/dev/tcp/$host/$port" || return 1
    printf 'GET %s HTTP/1.1\r\nHost: %s:%s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: c3RhY2sgcmVhZGluZXNzIQ==\r\nSec-WebSocket-Version: 13\r\n\r\n' \
        "$path" "$host" "$port" >&"$fd" 2>/dev/null || true
    read -r -t 5 status <&"$fd" || true
    exec {fd}>&-
    [[ "$status" == "HTTP/1.1 101 "* ]]
}

# stack_wait_websocket PID HOST PORT PATH SECONDS: waits while the app
# process PID runs until its websocket path answers.
stack_wait_websocket() {
    local pid=$1 host=$2 port=$3 path=$4 seconds=$5 i
    for ((i = 0; i < seconds * 5; i++)); do
        stack_alive "$pid" || return 1
        stack_websocket_open "$host" "$port" "$path" 2>/dev/null && return 0
        sleep 0.2
    done
    return 1
}

# stack_stop PID SECONDS: SIGTERM, then SIGKILL when it has not ended after
# SECONDS. Prints nothing; returns the exit status (137 when killed, 0 when
# it was no child of ours or was gone).
stack_stop() {
    local pid=$1 seconds=$2 i status=0
    [ -n "$pid" ] || return 0
    kill -TERM "$pid" 2>/dev/null || true
    for ((i = 0; i < seconds * 10; i++)); do
        stack_alive "$pid" || break
        sleep 0.1
    done
    if stack_alive "$pid"; then
        echo "stack: $pid did not stop within $seconds s; killed" >&2
        kill -KILL "$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || status=$?
    return $status
}
