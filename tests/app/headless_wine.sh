#!/usr/bin/env bash
# brindock.exe under Wine, run by tests/support/wine-run.sh --native (a scratch prefix and a private
# network namespace with its own wineserver):
#   headless_wine.sh <brindock.exe> <brindock-cli.exe> <end_harness.exe>
# Headless commands from a Unix pipe; the game's settings in Wine's registry, set and read with
# Wine's own `reg`; the port setting back at 6112 after each orderly end that Wine can drive.
set -uo pipefail
# Wine's desktop takes the display of the first program of the session: with xvfb-run, the whole run
# has one, so that windows get the system's messages.
if [ -z "${BRINDOCK_UNDER_XVFB:-}" ] && command -v xvfb-run >/dev/null; then
    BRINDOCK_UNDER_XVFB=1 exec xvfb-run -a "$0" "$@"
fi
gui=$1 cli=$2 harness=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/brindock-headless-wine-XXXXXX")
trap 'rm -rf "$work"' EXIT
# Wine turns its command lines and registry texts into Unix text by the locale.
export LC_ALL=C.UTF-8
failures=0
pass() { echo "PASS: $1"; }
fail() {
    echo "FAIL: $1"
    failures=$((failures + 1))
}
check() { # check <what> <command...>
    local what=$1
    shift
    if "$@"; then pass "$what"; else fail "$what"; fi
}

game='HKCU\Software\Blizzard Entertainment\Warcraft III'
port() { wine reg query "$game\\Gameplay" /v netgameport 2>/dev/null | tr -d '\r' | awk '$1 == "netgameport" { print $3 }'; }
set_port() { wine reg add "$game\\Gameplay" /v netgameport /t REG_DWORD /d "$1" /f >/dev/null 2>&1; }
# has <file> <text>: the file holds the text as one whole line (CRLF or LF).
has() { tr -d '\r' <"$1" | grep -qxF -- "$2"; }
# lacks <file> <pattern>: no line of the file matches.
lacks() { ! grep -qE -- "$2" "$1"; }
# waits until the file holds the text, at most 30 s.
wait_for() {
    local i
    for ((i = 0; i < 300; ++i)); do
        grep -qF -- "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

# The game's settings as the game stores them, with text outside ASCII.
path='C:\Spiele\Wärcraft III\war3.exe'
name='Jürgen€'
wine reg add "$game" /v ProgramX /t REG_SZ /d "$path" /f >/dev/null 2>&1
wine reg add "$game\\String" /v userlocal /t REG_SZ /d "$name" /f >/dev/null 2>&1
set_port 6112

echo "== commands from a pipe, while the program runs"
mkfifo "$work/in"
wine "$gui" --headless <"$work/in" >"$work/out" 2>"$work/err" &
program=$!
exec 3>"$work/in" # held open: the end of input would end nothing, but keeps the test in charge
check "the program greets" wait_for "$work/out" "Welcome to Brindock"
check "the port setting is 6110 while it runs" [ "$(port)" = 0x17de ]
long=$(head -c 5000 /dev/zero | tr '\0' x)
printf 'server 10.0.0.9\r\nstatus\nbogus\n%s\nstatus\n' "$long" >&3
check "status comes" wait_for "$work/out" "timer1: enabled"
sleep 1
check "server typed into the box" has "$work/out" "ipbox: 10.0.0.9"
# status shows a backslash escaped, as it shows every control character, so each field stays one line
check "game path read from the registry, as UTF-8" has "$work/out" "wc3path: ${path//\\/\\\\}"
check "player name read from the registry, as UTF-8" has "$work/out" "wc3name: $name"
check "every status line is one line with CRLF" \
    [ "$(grep -c $'^[a-z0-9A-Z]*: .*\r$' "$work/out")" -ge 26 ]
check "unknown command told on stderr" grep -qF 'Unknown command "bogus"' "$work/err"
check "overlong line told once on stderr" [ "$(grep -cF 'Command too long; ignored' "$work/err")" = 1 ]
check "nothing but status and console lines on stdout" lacks "$work/out" 'Unknown|too long'
printf 'quit\n' >&3
wait "$program"
status=$?
exec 3>&-
check "quit ends it with 0 (got $status)" [ "$status" = 0 ]
check "quit (Exit) puts the port setting back to 6112" [ "$(port)" = 0x17e0 ]

echo "== the console twin from a pipe"
set_port 1234
printf 'status\nquit\n' | wine "$cli" --headless >"$work/cli-out" 2>"$work/cli-err"
status=$?
check "brindock-cli ends with 0 (got $status)" [ "$status" = 0 ]
check "brindock-cli prints status" has "$work/cli-out" "wc3name: $name"
check "brindock-cli puts the port setting back" [ "$(port)" = 0x17e0 ]
# A server name outside the ANSI code page: the box must show what was typed, every character.
server='ħost★例.example'
printf 'status\nquit\n' | wine "$cli" --headless --server "$server" >"$work/arg-out" 2>"$work/arg-err"
check "--server text outside the ANSI code page arrives whole" has "$work/arg-out" "ipbox: $server"
check "--help offers no Wine options" bash -c "wine '$cli' --help | grep -q -- --headless && ! wine '$cli' --help | grep -q -- --wine"
wine "$cli" --wine-prefix /x >/dev/null 2>"$work/opt-err"
status=$?
check "--wine-prefix is an unknown option (exit $status)" \
    bash -c "[ $status = 2 ] && grep -qF 'unknown option: --wine-prefix' '$work/opt-err'"

echo "== a stdout nobody reads"
# Far more output than a pipe holds, into a FIFO that is held open and never read: the commands go on
# being read, and quit ends the program.
set_port 1234
mkfifo "$work/unread"
exec 4<>"$work/unread"
(for _ in $(seq 2000); do echo status; done; sleep 3; echo quit) |
    wine "$cli" --headless >"$work/unread" 2>"$work/unread-err" &
program=$!
for _ in $(seq 60); do kill -0 "$program" 2>/dev/null || break; sleep 0.5; done
if kill -0 "$program" 2>/dev/null; then
    check "quit ends it though nothing reads its output" false
    kill "$program"
else
    wait "$program"
    status=$?
    check "quit ends it with 0 though nothing reads its output (got $status)" [ "$status" = 0 ]
    check "... and puts the port setting back" [ "$(port)" = 0x17e0 ]
fi
exec 4>&-

echo "== host mode"
# No router in the test's namespace: the session finds none; the joining side is off meanwhile.
set_port 1234
mkfifo "$work/host-in"
wine "$cli" --headless --host <"$work/host-in" >"$work/host-out" 2>"$work/host-err" &
program=$!
exec 4>"$work/host-in"
check "host mode comes on at start" wait_for "$work/host-out" "hosting: on"
check "the port setting is 6112 while hosting" [ "$(port)" = 0x17e0 ]
printf 'status\n' >&4
check "status in host mode ends with the host's fields" wait_for "$work/host-out" "steps: router "
# The host's fields are also printed as they change, so "steps:" may come before the reply to status.
check "the joining side's timer is stopped" wait_for "$work/host-out" "timer1: disabled 350"
printf 'join\n' >&4
check "join ends host mode" wait_for "$work/host-out" "hosting: off"
check "joining again: the port setting is 6110" [ "$(port)" = 0x17de ]
printf 'host\nquit\n' >&4
exec 4>&-
wait "$program"
status=$?
check "quit in host mode ends it with 0 (got $status)" [ "$status" = 0 ]
check "quit in host mode removed the mappings first" \
    bash -c "[ \$(grep -c 'Host mode ends: removing' '$work/host-out') = 2 ]"
check "the port setting is 6112 at the end" [ "$(port)" = 0x17e0 ]

echo "== Ctrl+C and Ctrl+Break in a console"
# A console needs a terminal under Wine: script gives the harness one.
if command -v script >/dev/null; then
    in_console() { script -qec "$(printf '%q ' "$@")" /dev/null | sed 's/\x1b\[[?0-9;]*[a-zA-Z]//g'; }
    end_in_console() {
        # end_in_console <what> <mode> <program...>: one end driven by the harness; the port must
        # be back.
        local what=$1 mode=$2
        shift 2
        set_port 1234
        local report
        report=$(in_console wine "$harness" "$mode" "$@" 2>&1 | tr -d '\r')
        echo "$report" | sed 's/^/    /'
        if [ "$mode" = ctrl-break ] && echo "$report" | grep -q 'sent=0'; then
            echo "SKIP   : $what: Wine does not send Ctrl+Break to a process group (GenerateConsoleCtrlEvent failed)"
            return
        fi
        # The harness could not hand the console the event at all, after five tries: nothing of the
        # program's was tested.
        if echo "$report" | grep -q 'sent=0'; then
            echo "SKIP   : $what: Wine refused to send the console event (GenerateConsoleCtrlEvent failed five times)"
            return
        fi
        check "$what: the program ended" grep -q 'ended=yes' <<<"$report"
        check "$what: the port setting is back at 6112" [ "$(port)" = 0x17e0 ]
    }
    end_in_console "Ctrl+C" ctrl-c "$cli" --headless
    end_in_console "Ctrl+Break" ctrl-break "$cli" --headless
else
    echo "SKIP   : Ctrl+C and Ctrl+Break: no script command to give Wine a terminal (util-linux)"
fi

echo "== log-off and the close box, which need a display under Wine"
if [ -n "${DISPLAY:-}" ]; then
    with_display() { "$@"; }
    set_port 1234
    report=$(with_display wine "$harness" session-end "$cli" --headless 2>&1 | tr -d '\r')
    echo "$report" | sed 's/^/    /'
    check "log-off in headless mode: asked and agreed" grep -q '^queryendsession=1' <<<"$report"
    check "log-off in headless mode: the port setting is back before the process is gone" [ "$(port)" = 0x17e0 ]
    set_port 1234
    report=$(WINEQT_QPA_PLATFORM=windows with_display wine "$harness" session-end "$gui" 2>&1 | tr -d '\r')
    echo "$report" | sed 's/^/    /'
    check "log-off with the window: the port setting is back before the process is gone" [ "$(port)" = 0x17e0 ]
    set_port 1234
    report=$(WINEQT_QPA_PLATFORM=windows with_display wine "$harness" close-window "$gui" 2>&1 | tr -d '\r')
    echo "$report" | sed 's/^/    /'
    check "close box: the program ended with 0" grep -q '^ended=yes exit=0' <<<"$report"
    check "close box: the port setting is back at 6112" [ "$(port)" = 0x17e0 ]
else
    echo "SKIP   : log-off and the close box: xvfb-run is not installed (scripts/setup.sh installs xvfb)"
fi

echo "$failures failed"
[ "$failures" = 0 ]
