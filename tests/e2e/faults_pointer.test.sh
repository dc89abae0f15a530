# The pointer beyond the window, on whichever SDL 1.2 library runs the
# program: the classic one, or sdl12-compat on SDL 2 (MIRVO_SDL=classic or
# compat; without it, compat exactly when LD_LIBRARY_PATH names an
# sdl12-compat folder), checked first in /proc/PID/maps. The two report a
# pointer dragged past the window differently: the classic library stops at
# the last pixel, sdl12-compat goes one further, to the window's width and
# height. The program keeps the pointer on the logical screen either way.
#
# 1. The left button pressed over the top view paints the post there; dragged
#    far past the right and bottom edges, the pointer counts as the bottom
#    right logical pixel (319, 199), which lies in the rotation strip:
#    rotation 315 / 5 * 16 = 1008 (one step further would make it 1024, off
#    the strip's 64 positions). After the release the views show the painted
#    volume at rotation 1008, the window is as it was, and S saves exactly
#    the one painted cell.
# 2. F3, the pointer at the bottom right of the 960x600 window, F1: the
#    pointer is now beyond the 320x200 window. L and C, which fill from the
#    post under the pointer, fill nothing there; Down still moves the layer;
#    S saves the same volume; and back in the window the left button paints
#    the post under the pointer at the new scale.
# 3. F3, the left button pressed on layer 23 in the layer band column, and F1
#    with the button still held: the pointer is beyond the right edge of the
#    320x200 window, in the rows of the palette strip. sdl12-compat goes on
#    reporting the press, and the pointer chooses the colour of the strip's
#    last column there; the classic library ends the press with the change
#    of mode, so nothing is chosen.
source "$E2E_LIB"

readonly COLOR=255                 # the current colour at start-up
readonly DRAG_POST=300 LAST_POST=40  # screen-posts painted in 1. and 2.
readonly END_ROTATION=1008
# A press at scale 3 on layer 23 of the layer band column, logical (176, 62),
# is window pixel (528, 186). At scale 1 that pixel lies beyond the right
# edge, level with swatch row 2 of the palette strip: the pointer counts as
# (319, 186), which chooses swatch 2 * 64 + 63 = 191 (the pixel itself would
# give 2 * 64 + 105 = 233, one past the edge 192).
readonly BAND_LAYER=23 HELD_SWATCH=191

hol_is() { cmp -s "$1" "$2"; }
size_is() {
    window_geometry
    [[ "$WIN_W $WIN_H" == "$1 $2" ]]
}

# expected_sdl: compat or classic, the library the program should run on.
expected_sdl() {
    if [[ -n ${MIRVO_SDL:-} ]]; then
        printf '%s\n' "$MIRVO_SDL"
    elif [[ :${LD_LIBRARY_PATH:-}: == *sdl12-compat* ]]; then
        printf 'compat\n'
    else
        printf 'classic\n'
    fi
}

# paint_at SP LAYER ROTATION: checks that the post shown at screen-post SP
# does not hold COLOR at LAYER yet, presses the left button over it until it
# shows COLOR, and puts the paint into the expected volume. Leaves the
# button down.
paint_at() {
    local sp=$1 layer=$2 rotation=$3 x y post
    post=$(((sp + rotation) & 1023))
    [[ $(probe cell "$E2E_TMP/expected.hol" "$post" "$layer") != "$COLOR" ]] ||
        fail "post $post already holds colour $COLOR at layer $layer"
    read -r x y < <(post_point "$sp")
    button_down "$x" "$y"
    wait_logical_pixel "$x" "$y" "$(palette_color "$COLOR")"
    probe fill "$E2E_TMP/expected.hol" "$COLOR" "$layer" "$layer" "$post"
}

save_is_expected() {
    rm -f "$dir/OUTPUT.HOL"
    press_key s
    poll 30 hol_is "$E2E_TMP/expected.hol" "$dir/OUTPUT.HOL" || true
    assert_hol_is "$E2E_TMP/expected.hol" "$dir/OUTPUT.HOL"
}

start_xvfb
dir=$(make_workspace with-data)
cp "$dir/INPUT.HOL" "$E2E_TMP/expected.hol"
start_mirvo "$dir"
wait_window 30
wait_logical_pixel 0 0 "$(palette_color 32)"

sdl=$(expected_sdl)
check "the program runs on the $sdl SDL 1.2 library"
library=$(awk '$6 ~ /\/libSDL-1\.2\.so/ { print $6; exit }' "/proc/$MIRVO_PID/maps")
[[ -n $library ]] || fail "no libSDL-1.2 in /proc/$MIRVO_PID/maps"
case $sdl in
compat) [[ $library == */sdl12-compat/* ]] || fail "sdl12-compat expected, but $library is loaded" ;;
classic) [[ $library != */sdl12-compat/* ]] || fail "the classic library expected, but $library is loaded" ;;
*) fail "MIRVO_SDL is '$sdl', not classic or compat" ;;
esac
pass "$library is loaded"

check "a press over the top view, dragged past the right and bottom edges, ends in the rotation strip"
read -r screen_w screen_h < <(xdotool getdisplaygeometry)
eval "$(xdotool getwindowgeometry --shell "$WINDOW" | grep -E '^(X|Y)=')"
start_place="$X $Y $WIN_W $WIN_H"
((X + WIN_W < screen_w - 1 && Y + WIN_H < screen_h - 1)) ||
    fail "the window ($start_place) leaves no room on the ${screen_w}x$screen_h screen"
paint_at "$DRAG_POST" 0 0
xdotool mousemove "$((screen_w - 1))" "$((screen_h - 1))"
views_reference "$E2E_TMP/dragged.ref" "$E2E_TMP/expected.hol" 0 0 0 "$END_ROTATION"
wait_reference "$E2E_TMP/dragged.ref" "views at rotation $END_ROTATION with the button held outside"
button_up
assert_stays_running 1
wait_reference "$E2E_TMP/dragged.ref" "views after the release outside" 5
eval "$(xdotool getwindowgeometry --shell "$WINDOW" | grep -E '^(X|Y)=')"
window_geometry
assert_eq "$start_place" "$X $Y $WIN_W $WIN_H" "window place and size"
save_is_expected

check "F3, the pointer at the bottom right of the 960x600 window, F1"
press_key F3
poll 30 size_is 960 600 || fail "the window is ${WIN_W}x$WIN_H after F3, not 960x600"
pass "the window is 960x600"
xdotool mousemove --window "$WINDOW" 959 599
sleep 0.5
press_key F1
poll 30 size_is 320 200 || fail "the window is ${WIN_W}x$WIN_H after F1, not 320x200"
pass "the window is 320x200"
read -r px py < <(xdotool getmouselocation --shell | awk -F= '$1 == "X" { x = $2 } $1 == "Y" { y = $2 } END { print x, y }')
eval "$(xdotool getwindowgeometry --shell "$WINDOW" | grep -E '^(X|Y)=')"
((px >= X + WIN_W || py >= Y + WIN_H)) || fail "the pointer ($px, $py) is inside the window at ($X, $Y)"
pass "the pointer ($px, $py) is beyond the window at ($X, $Y)"
assert_stays_running 1

check "with the pointer beyond the window, L and C fill nothing and Down moves the layer"
press_key l c
press_key Down
views_reference "$E2E_TMP/layer1.ref" "$E2E_TMP/expected.hol" 1 1 1 "$END_ROTATION"
wait_reference "$E2E_TMP/layer1.ref" "views at layer 1, rotation $END_ROTATION, unfilled"
save_is_expected

check "back in the 320x200 window the left button paints the post under the pointer"
paint_at "$LAST_POST" 1 "$END_ROTATION"
button_up
views_reference "$E2E_TMP/last.ref" "$E2E_TMP/expected.hol" 1 1 1 "$END_ROTATION"
wait_reference "$E2E_TMP/last.ref" "views with the post painted at scale 1"
save_is_expected

check "F3, a press in the layer band column, and F1 with the button held"
press_key F3
poll 30 size_is 960 600 || fail "the window is ${WIN_W}x$WIN_H after F3, not 960x600"
pass "the window is 960x600"
# shellcheck disable=SC2046
button_down $(layer_point "$BAND_LAYER")
views_reference "$E2E_TMP/band.ref" "$E2E_TMP/expected.hol" "$BAND_LAYER" "$BAND_LAYER" "$BAND_LAYER" "$END_ROTATION"
wait_reference "$E2E_TMP/band.ref" "views at layer $BAND_LAYER"
press_key F1
poll 30 size_is 320 200 || fail "the window is ${WIN_W}x$WIN_H after F1, not 320x200"
pass "the window is 320x200"
if [[ $sdl == compat ]]; then
    swatch_outlined "$HELD_SWATCH"
else
    # The classic library lets go of the buttons when it changes the mode.
    assert_stays_running 1
    swatch_outlined 255 5
fi
button_up
assert_stays_running 1
wait_reference "$E2E_TMP/band.ref" "views at layer $BAND_LAYER after the release" 5
assert_file_empty "$MIRVO_ERR"
kill_mirvo
