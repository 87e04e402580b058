# Sourced by the tests that run the program in a real X session. Makes $work (a temporary
# folder) and, on exit, ends the program whose pid is in $program, the server, and removes
# $work; exits 77 (skipped) when Xvfb or the X tools are missing.
#   xvfb_start   starts a server on a display it picks itself (-displayfd, so that tests
#                running at the same time never race for a number) and exports DISPLAY
#   wait_for COMMAND...  retries the command for up to 5 seconds
#   fail TEXT    says FAIL: TEXT on standard error and exits 1
work=$(mktemp -d)
program=""
xvfb=""
cleanup() {
    [ -n "$program" ] && kill "$program" 2>/dev/null && wait "$program" 2>/dev/null
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

xvfb_start() {
    # -noreset: a desktop session always has clients, but here the tools' own short
    # connections come and go while the program starts; a server that reset whenever the
    # last of them left would refuse the program's first connection for a moment, and the
    # run would look like one without a display.
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset \
        3>"$work/xvfb.display" >"$work/xvfb.log" 2>&1 &
    xvfb=$!
    local number=""
    for _ in $(seq 100); do
        number=$(cat "$work/xvfb.display" 2>/dev/null)
        [ -n "$number" ] && break
        sleep 0.1
    done
    [ -n "$number" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
    export DISPLAY=":$number"
    unset QT_QPA_PLATFORM WAYLAND_DISPLAY
}

wait_for() {
    for _ in $(seq 50); do "$@" && return 0; sleep 0.1; done
    return 1
}

for tool in Xvfb xdotool xprop xwininfo; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
