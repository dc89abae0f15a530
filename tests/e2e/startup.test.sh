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
mkfifo "$dir/INPUT.HOL"
start_mirvo "$dir"
wait_window 30
assert_eq "$WINDOW_TITLE" "$(window_title)" "window title"
assert_eq "640 400" "$WIN_W $WIN_H" "window size"
# An empty INPUT.HOL gives an empty volume; the next file is missing.
timeout 30 sh -c ': >"$1"' sh "$dir/INPUT.HOL" || fail "the program did not open INPUT.HOL"
wait_exit 30
assert_eq 1 "$MIRVO_STATUS" "exit status after INPUT.HOL"
assert_file_is "$MIRVO_ERR" "Couldn't open POSTLST.DAT"
assert_file_empty "$MIRVO_OUT"

check "with no display the program ends with status 255 and prints nothing"
dir=$(make_workspace)
start_mirvo "$dir" -u DISPLAY SDL_VIDEODRIVER=x11
wait_exit 30
assert_eq 255 "$MIRVO_STATUS" "exit status"
assert_file_empty "$MIRVO_ERR"
assert_file_empty "$MIRVO_OUT"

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
