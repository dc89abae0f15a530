# shellcheck shell=bash
# The private X server of the scripts and the end-to-end tests, started in
# one way for all of them. Sourced, never run.

# launch_xvfb DIR [PREFIX...]: starts Xvfb with a 24-bit 1280x1024 screen on a
# display number it picks itself, its log in DIR/xvfb.log; PREFIX (for
# example taskset -c 3) runs the server through that command. -noreset:
# without it the server resets whenever its last client leaves, and the next
# program to connect during the reset finds no display. Sets XVFB_PID and
# exports DISPLAY; when the server gives no display within 30 s it returns 1
# with the reason in XVFB_ERROR.
launch_xvfb() {
    local dir=$1 i
    shift
    : >"$dir/display"
    "$@" Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
        3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
    XVFB_PID=$!
    for ((i = 0; i < 600; i++)); do
        if grep -q '^[0-9][0-9]*$' "$dir/display"; then
            DISPLAY=:$(head -n 1 "$dir/display")
            export DISPLAY
            return 0
        fi
        kill -0 "$XVFB_PID" 2>/dev/null || break
        sleep 0.05
    done
    XVFB_ERROR="Xvfb did not start: $(tail -n 5 "$dir/xvfb.log")"
    return 1
}
