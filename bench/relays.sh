# Pieces of the proxy benchmarks (run.sh, lossy.sh), sourced by them.

# write_haproxy_config FILE LISTEN SERVER: haproxy in TCP mode with one thread, LISTEN to SERVER.
write_haproxy_config() {
    cat >"$1" <<CFG
global
    nbthread 1
    maxconn 200
defaults
    mode tcp
    timeout connect 5s
    timeout client 1h
    timeout server 1h
frontend relay
    bind $2
    default_backend host
backend host
    server host $3
CFG
}

# await_server_link [TRIES]: waits, TRIES times 10 ms (default 1000), until brindock (its log in
# $BRINDOCK_LOG) has a server link up. brindock makes a server link of its own for each local
# connection, when the host's announcement comes after the previous one ended (as for a player, who
# joins a listed game): each session through brindock starts once that link is up.
await_server_link() {
    local up down
    for _ in $(seq "${1:-1000}"); do
        up=$(grep -c "Server Proxy connected!" "$BRINDOCK_LOG" || true)
        down=$(grep -c "Server Proxy connection CLOSED!" "$BRINDOCK_LOG" || true)
        [ "$up" -gt "$down" ] && return 0
        sleep 0.01
    done
    echo "bench: brindock did not open a server link for the next session" >&2
    tail -20 "$BRINDOCK_LOG" >&2
    exit 1
}
