# The desktop's own network mounts, for real, on this machine alone: an sshd
# and an smbd on 127.0.0.1 (each on a free port picked here, with its own
# configuration, keys, lock, state and pid folders under the work folder),
# a session bus with gvfsd and its FUSE bridge, and
#   gio mount sftp://nobody@127.0.0.1:PORT/WORK/sftp-share
#   gio mount -a smb://127.0.0.1:PORT/share
# as a user does from the file manager. Sourced by on-network-mounts.sh and
# bench/media-save.sh, which run it as root in PID and mount namespaces of
# their own (see network_mounts_namespace), so that whatever ends them, every
# process started here and the FUSE mount go with them.
#
#   network_mounts_start WORK   sets SFTP_MOUNT and SMB_MOUNT (the folders
#                               under $XDG_RUNTIME_DIR/gvfs/ to save in), or
#                               returns 1 with the reason in NETWORK_MOUNTS_WHY
#   network_mounts_stop         unmounts and ends what start began
#
# The server side runs as `nobody`, the unprivileged user every Debian
# machine has: sshd takes its key (an ssh-agent of our own holds it for the
# bridge's ssh), smbd maps the guest to it. Every wait is bounded.

network_mounts_tools=(/usr/sbin/sshd ssh-keygen ssh-agent ssh-add smbd dbus-daemon gio
    /usr/libexec/gvfsd /usr/libexec/gvfsd-fuse /usr/libexec/gvfsd-sftp /usr/libexec/gvfsd-smb)

# Re-runs the calling script ("$0" "$@") in new PID and mount namespaces,
# once; the namespace's first process is the script itself, so the kernel
# ends every process left in it when the script ends, however it ends.
network_mounts_namespace() {
    if [ -z "${KARTOTEKA_NETWORK_NAMESPACE:-}" ] && command -v unshare >/dev/null &&
        unshare --pid --fork --mount --propagation private --mount-proc true 2>/dev/null; then
        KARTOTEKA_NETWORK_NAMESPACE=1 exec unshare --pid --fork --kill-child=TERM --mount \
            --propagation private --mount-proc bash "$0" "$@"
    fi
}

# A TCP port on 127.0.0.1 that nothing listens on now (from /proc/net/tcp).
network_mounts_free_port() {
    local port
    for _ in $(seq 100); do
        port=$((20000 + RANDOM % 40000))
        if ! awk 'NR > 1 { split($2, a, ":"); print a[2] }' /proc/net/tcp /proc/net/tcp6 |
            grep -qi "^$(printf '%04X' "$port")$"; then
            echo "$port"
            return 0
        fi
    done
    return 1
}

# Waits up to 10 s for a listener on 127.0.0.1:PORT.
network_mounts_listening() {
    local hex
    hex=$(printf '%04X' "$1")
    for _ in $(seq 100); do
        awk 'NR > 1 && $4 == "0A" { split($2, a, ":"); print a[2] }' /proc/net/tcp |
            grep -qi "^$hex$" && return 0
        sleep 0.1
    done
    return 1
}

network_mounts_start() {
    local work=$1 tool
    NETWORK_MOUNTS_WHY=""
    NETWORK_MOUNTS_WORK=$work
    NETWORK_MOUNTS_PIDS=()
    for tool in "${network_mounts_tools[@]}"; do
        command -v "$tool" >/dev/null || {
            NETWORK_MOUNTS_WHY="$tool is not installed (scripts/install-deps.sh installs it)"
            return 1
        }
    done
    [ -c /dev/fuse ] || { NETWORK_MOUNTS_WHY="no /dev/fuse here for the bridge"; return 1; }
    id nobody >/dev/null 2>&1 || { NETWORK_MOUNTS_WHY="no user nobody here"; return 1; }
    # nobody must reach the shares.
    chmod 0755 "$work"
    mkdir -p "$work/net" "$work/sftp-share" "$work/smb-share" "$work/run" "$work/home"
    chmod 0755 "$work/net"
    chmod 0700 "$work/run"
    chown nobody: "$work/sftp-share" "$work/smb-share"
    local net=$work/net log

    # sshd: its own host key, a key for nobody, sftp only.
    ssh-keygen -q -t ed25519 -N '' -f "$net/host_key" &&
        ssh-keygen -q -t ed25519 -N '' -f "$net/user_key" || {
        NETWORK_MOUNTS_WHY="ssh-keygen failed"
        return 1
    }
    cp "$net/user_key.pub" "$net/authorized_keys"
    # sshd's privilege separation needs its empty folder (the package's
    # service makes it at boot).
    mkdir -p /run/sshd
    local attempt
    for attempt in 1 2 3; do
        SFTP_PORT=$(network_mounts_free_port) || break
        cat >"$net/sshd_config" <<EOF
ListenAddress 127.0.0.1:$SFTP_PORT
HostKey $net/host_key
PidFile $net/sshd.pid
AuthorizedKeysFile $net/authorized_keys
StrictModes no
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
AllowUsers nobody
ForceCommand internal-sftp
Subsystem sftp internal-sftp
EOF
        /usr/sbin/sshd -D -e -f "$net/sshd_config" >"$net/sshd.log" 2>&1 &
        NETWORK_MOUNTS_PIDS+=($!)
        network_mounts_listening "$SFTP_PORT" && break
        kill "${NETWORK_MOUNTS_PIDS[-1]}" 2>/dev/null
        SFTP_PORT=""
    done
    [ -n "${SFTP_PORT:-}" ] || {
        NETWORK_MOUNTS_WHY="sshd did not start: $(tail -3 "$net/sshd.log" 2>/dev/null)"
        return 1
    }

    # smbd: a guest share, every folder of its own so that it never touches
    # the machine's samba state.
    mkdir -p "$net/smb/"{lock,state,cache,pid,private,ncalrpc,bind-dns,log}
    for attempt in 1 2 3; do
        SMB_PORT=$(network_mounts_free_port) || break
        cat >"$net/smb.conf" <<EOF
[global]
    interfaces = 127.0.0.1
    bind interfaces only = yes
    smb ports = $SMB_PORT
    disable netbios = yes
    server role = standalone server
    server min protocol = SMB2
    map to guest = Bad User
    guest account = nobody
    lock directory = $net/smb/lock
    state directory = $net/smb/state
    cache directory = $net/smb/cache
    pid directory = $net/smb/pid
    private dir = $net/smb/private
    ncalrpc dir = $net/smb/ncalrpc
    binddns dir = $net/smb/bind-dns
    log file = $net/smb/log/log.%m
    load printers = no
    printing = bsd
    printcap name = /dev/null
    disable spoolss = yes
[share]
    path = $work/smb-share
    guest ok = yes
    guest only = yes
    read only = no
EOF
        # A session of its own: smbd ends its process group when it stops.
        setsid smbd -F --no-process-group -s "$net/smb.conf" --debug-stdout -d 0 >"$net/smbd.log" 2>&1 &
        NETWORK_MOUNTS_PIDS+=($!)
        network_mounts_listening "$SMB_PORT" && break
        kill "${NETWORK_MOUNTS_PIDS[-1]}" 2>/dev/null
        SMB_PORT=""
    done
    [ -n "${SMB_PORT:-}" ] || {
        NETWORK_MOUNTS_WHY="smbd did not start: $(tail -3 "$net/smbd.log" 2>/dev/null)"
        return 1
    }

    # The session: its own runtime folder, home and bus; gvfsd starts the
    # FUSE bridge at $XDG_RUNTIME_DIR/gvfs. The bridge's ssh takes the key
    # from our agent and, on 127.0.0.1, asks nothing about the host key
    # (gvfs passes NoHostAuthenticationForLocalhost).
    export XDG_RUNTIME_DIR=$work/run HOME=$work/home
    unset DISPLAY WAYLAND_DISPLAY
    eval "$(ssh-agent -a "$net/agent.sock" -s)" >/dev/null || {
        NETWORK_MOUNTS_WHY="ssh-agent did not start"
        return 1
    }
    NETWORK_MOUNTS_PIDS+=("$SSH_AGENT_PID")
    ssh-add -q "$net/user_key" 2>/dev/null || { NETWORK_MOUNTS_WHY="ssh-add failed"; return 1; }
    local bus
    bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=3 3>"$net/bus.pid") || {
        NETWORK_MOUNTS_WHY="no session bus"
        return 1
    }
    NETWORK_MOUNTS_PIDS+=("$(cat "$net/bus.pid")")
    export DBUS_SESSION_BUS_ADDRESS=$bus
    /usr/libexec/gvfsd >"$net/gvfsd.log" 2>&1 &
    NETWORK_MOUNTS_PIDS+=($!)
    for _ in $(seq 100); do
        mountpoint -q "$XDG_RUNTIME_DIR/gvfs" && break
        sleep 0.1
    done
    mountpoint -q "$XDG_RUNTIME_DIR/gvfs" || {
        NETWORK_MOUNTS_WHY="gvfsd-fuse did not mount: $(tail -3 "$net/gvfsd.log")"
        return 1
    }
    NETWORK_MOUNTS_URIS=("sftp://nobody@127.0.0.1:$SFTP_PORT$work/sftp-share"
        "smb://127.0.0.1:$SMB_PORT/share")
    if ! log=$(timeout 60 gio mount "${NETWORK_MOUNTS_URIS[0]}" </dev/null 2>&1); then
        NETWORK_MOUNTS_WHY="gio mount sftp failed: $log $(tail -3 "$net/sshd.log")"
        return 1
    fi
    if ! log=$(timeout 60 gio mount -a "${NETWORK_MOUNTS_URIS[1]}" </dev/null 2>&1); then
        NETWORK_MOUNTS_WHY="gio mount smb failed: $log"
        return 1
    fi
    # The bridge names a mount after its location: the sftp one holds the
    # server's whole tree, the smb one the share.
    SFTP_MOUNT=$(echo "$XDG_RUNTIME_DIR"/gvfs/sftp:host=127.0.0.1,port="$SFTP_PORT",user=nobody)$work/sftp-share
    SMB_MOUNT=$(echo "$XDG_RUNTIME_DIR"/gvfs/smb-share:*port="$SMB_PORT"*)
    [ -d "$SFTP_MOUNT" ] && [ -d "$SMB_MOUNT" ] || {
        NETWORK_MOUNTS_WHY="the mounts are not under $XDG_RUNTIME_DIR/gvfs: $(ls "$XDG_RUNTIME_DIR/gvfs")"
        return 1
    }
    return 0
}

network_mounts_stop() {
    local uri pid
    for uri in "${NETWORK_MOUNTS_URIS[@]}"; do
        timeout 20 gio mount -u "$uri" </dev/null >/dev/null 2>&1
    done
    for pid in "${NETWORK_MOUNTS_PIDS[@]}"; do
        kill "$pid" 2>/dev/null
    done
    [ -n "${XDG_RUNTIME_DIR:-}" ] && mountpoint -q "$XDG_RUNTIME_DIR/gvfs" 2>/dev/null &&
        { fusermount3 -u -z "$XDG_RUNTIME_DIR/gvfs" 2>/dev/null || umount -l "$XDG_RUNTIME_DIR/gvfs" 2>/dev/null; }
    for pid in "${NETWORK_MOUNTS_PIDS[@]}"; do
        for _ in $(seq 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -9 "$pid" 2>/dev/null
    done
    NETWORK_MOUNTS_PIDS=()
    NETWORK_MOUNTS_URIS=()
}
