# mirvo-render --screen against the real window: after start-up, after the
# keys Left (rotation + 16) and Down three times (layer 3), and after F3, the
# window's dump equals the rendered PNG in every window pixel.
source "$E2E_LIB"

readonly RENDER=${MIRVO_RENDER:?MIRVO_RENDER must name mirvo-render}
readonly PNG_PIXELS=${PNG_PIXELS:?PNG_PIXELS must name the png_pixels executable}
readonly BATCH=8000  # numbers per call of xwd_pixel (within xargs's line limit)

# rendered NAME ARGS...: renders the demo volume with ARGS into NAME.png and
# its pixels, one RRGGBB a line, into NAME.colors.
rendered() {
    local name=$1
    shift
    "$RENDER" --screen "$MIRVO_DATA_DIR/INPUT.HOL" "$E2E_TMP/$name.png" --data "$MIRVO_DATA_DIR" "$@" ||
        fail "mirvo-render --screen $* failed"
    "$PNG_PIXELS" "$E2E_TMP/$name.png" >"$E2E_TMP/$name.colors" || fail "png_pixels could not read $name.png"
}

# matches NAME W H: a screenshot of the window equals NAME.colors in all W x H
# window pixels; the first differences are left in $E2E_TMP/wrong.
matches() {
    local name=$1 w=$2 h=$3
    echo "no screenshot compared" >"$E2E_TMP/wrong"
    screenshot "$E2E_TMP/shot.xwd"
    [[ $("$XWD_PIXEL" --size "$E2E_TMP/shot.xwd") == "$w $h" ]] || {
        echo "the dump is not ${w}x$h" >"$E2E_TMP/wrong"
        return 1
    }
    awk -v w="$w" -v h="$h" 'BEGIN { for (y = 0; y < h; y++) for (x = 0; x < w; x++) print x, y }' |
        xargs -n "$BATCH" "$XWD_PIXEL" "$E2E_TMP/shot.xwd" >"$E2E_TMP/shot.colors" || return 1
    paste -d ' ' "$E2E_TMP/$name.colors" "$E2E_TMP/shot.colors" |
        awk -v w="$w" '$1 != $2 { print "(" (NR - 1) % w ", " int((NR - 1) / w) "): png " $1 ", window " $2; if (++n == 5) exit }' \
            >"$E2E_TMP/wrong"
    [[ ! -s $E2E_TMP/wrong ]]
}

expect_window() {
    local name=$1 w=$2 h=$3 what=$4
    poll 60 matches "$name" "$w" "$h" || fail "$what: $(paste -sd ';' "$E2E_TMP/wrong")"
    pass "$what: all $((w * h)) window pixels equal the rendered PNG"
}

size_is() {
    window_geometry
    [[ "$WIN_W $WIN_H" == "$1 $2" ]]
}

check "the picture of mirvo-render --screen is the window's"
rendered start
rendered turned --layer 3 --rotation 16
rendered large --layer 3 --rotation 16 --scale 3
cmp -s "$E2E_TMP/start.colors" "$E2E_TMP/turned.colors" && fail "layer 3 at rotation 16 should look different"
start_xvfb
start_mirvo "$(make_workspace with-data)"
wait_window 30
expect_window start 640 400 "after start-up"

press_key Left Down Down Down
expect_window turned 640 400 "at layer 3 and rotation 16"

press_key F3
poll 30 size_is 960 600 || fail "the window is ${WIN_W}x$WIN_H after F3, not 960x600"
expect_window large 960 600 "at scale 3"

assert_file_empty "$MIRVO_ERR"
kill_mirvo
