# Start-up and the endings before the editor runs: the window opens before any
# file is read, a missing POSTLST.DAT ends the program with status 1 and its
# exact message, no display ends it with status 255 and no output, and with
# all the files the editor keeps running.
source "$E2E_LIB"

start_xvfb

check "in an empty folder the program ends with status 1 and exactly \"Couldn't open POSTLST.DAT\""
dir=$(make_workspace)
start_mirvo "$dir"
wait_exit 30
assert_eq 1 "$MIRVO_STATUS" "exit status"
assert_file_is "$MIRVO_ERR" "Couldn't open POSTLST.DAT"
assert_file_empty "$MIRVO_OUT"

check "the window is open while INPUT.HOL is read, titled and 640x400"
dir=$(make_workspace)
: >"$dir/INPUT.HOL"
# The preload library holds the opening of INPUT.HOL while the switch says so.
switch=$E2E_TMP/hold-input
printf 'hold-open -\n' >"$switch"
start_mirvo "$dir" LD_PRELOAD="${FAILING_WRITE:?FAILING_WRITE must name the failing_write preload library}" \
    MIRVO_FAIL_FILE=INPUT.HOL MIRVO_FAIL_SWITCH="$switch"
wait_window 30
assert_eq "$WINDOW_TITLE" "$(window_title)" "window title"
assert_eq "640 400" "$WIN_W $WIN_H" "window size"
mirvo_running || fail "the program ended while INPUT.HOL was held"
# An empty INPUT.HOL gives an empty volume; the next file is missing.
rm -f "$switch"
wait_exit 30
assert_eq 1 "$MIRVO_STATUS" "exit status after INPUT.HOL"
assert_file_is "$MIRVO_ERR" "Couldn't open POSTLST.DAT"
assert_file_empty "$MIRVO_OUT"

check "a pipe, a device or a folder named INPUT.HOL is no volume: nothing waits on it"
for kind in pipe device folder; do
    dir=$(make_workspace with-data)
    rm "$dir/INPUT.HOL" "$dir/POSTLST.DAT"
    case $kind in
    pipe) mkfifo "$dir/INPUT.HOL" ;;
    device) ln -s /dev/zero "$dir/INPUT.HOL" ;;
    folder) mkdir "$dir/INPUT.HOL" ;;
    esac
    start_mirvo "$dir"
    wait_exit 30
    assert_eq 1 "$MIRVO_STATUS" "$kind: exit status at the missing POSTLST.DAT"
    assert_file_is "$MIRVO_ERR" "Couldn't open POSTLST.DAT"
done

check "a pipe named like a data file ends the program at its step, without waiting"
for name in POSTLST.DAT STARTLST.DAT palette.dat RADIALS.DAT; do
    dir=$(make_workspace with-data)
    rm "$dir/$name"
    mkfifo "$dir/$name"
    start_mirvo "$dir"
    wait_exit 30
    assert_eq 1 "$MIRVO_STATUS" "$name as a pipe: exit status"
    assert_file_is "$MIRVO_ERR" "Couldn't open %s" "$name"
done

check "with no display the program ends with status 255 and prints nothing"
dir=$(make_workspace)
start_mirvo "$dir" -u DISPLAY SDL_VIDEODRIVER=x11
wait_exit 30
assert_eq 255 "$MIRVO_STATUS" "exit status"
assert_file_empty "$MIRVO_ERR"
assert_file_empty "$MIRVO_OUT"

check "with no display and no driver named, SDL's windowless fallbacks are refused: status 255, nothing printed"
dir=$(make_workspace with-data)
start_mirvo "$dir" -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER
wait_exit 30
assert_eq 255 "$MIRVO_STATUS" "exit status"
assert_file_empty "$MIRVO_ERR"
assert_file_empty "$MIRVO_OUT"

check "scripts/run without a display refuses, says why and builds nothing"
root=$(cd "$(dirname "$E2E_LIB")/../.." && pwd)
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER MIRVO_BUILD_DIR="$E2E_TMP/run-build" \
    MIRVO_WORKSPACE="$E2E_TMP/run-workspace" timeout -s KILL 60 bash "$root/scripts/run" \
    </dev/null >"$E2E_TMP/run.out" 2>"$E2E_TMP/run.err" || status=$?
assert_eq 1 "$status" "scripts/run exit status"
assert_file_is "$E2E_TMP/run.err" '%s\n' "run: no display: neither DISPLAY nor WAYLAND_DISPLAY is set, and MIRVO needs a window; run it from a desktop session (or set DISPLAY, e.g. for Xvfb)"
[[ ! -e $E2E_TMP/run-build && ! -e $E2E_TMP/run-workspace ]] || fail "scripts/run built or prepared a workspace"
pass "nothing was built"

check "with all the files the window opens and the editor keeps running"
dir=$(make_workspace with-data)
start_mirvo "$dir"
wait_window 30
assert_eq "$WINDOW_TITLE" "$(window_title)" "window title"
assert_eq "640 400" "$WIN_W $WIN_H" "window size"
# The first frame shows the layout: the top strip in palette index 32.
wait_logical_pixel 0 0 "$(palette_color 32)"
assert_stays_running 2
assert_file_empty "$MIRVO_ERR"
kill_mirvo
