# A window size the display refuses. The failing_video preload library makes
# SDL_SetVideoMode fail: for 960-pixel-wide modes, F3 leaves the window at
# 640x400 with its picture and the program goes on; when no mode at all can
# be set any more, F3 ends the program with a message and status 1.
source "$E2E_LIB"
: "${FAILING_VIDEO:?FAILING_VIDEO must name the failing_video preload library}"

start_xvfb
dir=$(make_workspace with-data)

check "a refused 960x600 mode keeps the 640x400 window and its picture"
start_mirvo "$dir" LD_PRELOAD="$FAILING_VIDEO" MIRVO_FAIL_WIDTH=960
wait_window
assert_eq "640 x 400" "$WIN_W x $WIN_H" "window size at start"
strip=$(palette_color 32)
wait_logical_pixel 0 0 "$strip"
whole_picture "$SHOT" "$E2E_TMP/before"
# S after F3 paints the save bar: once it shows above the strip's lower
# half, F3 has been handled (a window that SDL has just set up is black all
# over until the program's next frame).
press_key F3 s
bar=$(palette_color 0)
bar_over_strip() {
    SHOT=$E2E_TMP/shot.xwd
    screenshot "$SHOT"
    [[ $(logical_pixel "$SHOT" 0 0 0 8 | paste -sd ' ') == "$bar $strip" ]]
}
poll 30 bar_over_strip || fail "the save bar never showed over the top strip's lower half"
pass "the save bar shows, rows 8..15 keep the strip"
window_geometry
assert_eq "640 x 400" "$WIN_W x $WIN_H" "window size after F3"
whole_picture "$SHOT" "$E2E_TMP/after"
awk '$2 >= 8' "$E2E_TMP/before" >"$E2E_TMP/before.rest"
awk '$2 >= 8' "$E2E_TMP/after" >"$E2E_TMP/after.rest"
cmp -s "$E2E_TMP/before.rest" "$E2E_TMP/after.rest" ||
    fail "the picture below the save bar changed: $(diff "$E2E_TMP/before.rest" "$E2E_TMP/after.rest" | head -n 4 | paste -sd ';')"
pass "rows 8..199 are the picture from before F3"
press_key F1
poll 30 eval 'window_geometry; [[ $WIN_W == 320 ]]' || fail "F1 did not give a 320x200 window"
pass "F1 still changes the magnification"
assert_stays_running 1
assert_file_empty "$MIRVO_ERR"
kill_mirvo

check "with no mode left at all, F3 ends the program with a message and status 1"
start_mirvo "$dir" LD_PRELOAD="$FAILING_VIDEO" MIRVO_FAIL_AFTER=1
wait_window
wait_logical_pixel 0 0 "$strip"
press_key F3
wait_exit
assert_eq "$MIRVO_STATUS" 1 "exit status"
assert_file_is "$MIRVO_ERR" "Couldn't open the window at any size"
