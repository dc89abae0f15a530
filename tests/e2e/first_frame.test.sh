# The editor's first frame with the generated data files and the demo
# INPUT.HOL, read back from the real window: the layout regions, swatch 255
# outlined in index 0, and layer 0 of the demo volume at rotation 0 in the top
# view and the side view, at scale 2 and again after F3 (960x600) and F1
# (320x200). Every logical pixel is compared, at the top-left and the
# bottom-right window pixel of its block, with the whole picture as e2e_probe
# works it out from the files, and a few fixed layout pixels with colours
# written down here.
source "$E2E_LIB"

readonly DATA=$MIRVO_DATA_DIR

# color INDEX: the RRGGBB of a palette index.
color() { palette_color "$1" "$DATA/palette.dat"; }

# ---- the reference: the whole first picture as e2e_probe works it out from
# the files (layer 0, no range, rotation 0, colour 255 outlined), one
# "X Y RRGGBB" line per logical pixel

whole_frame() { probe frame "$DATA" "$DATA/INPUT.HOL" 0 0 0 0 255 || fail "e2e_probe frame"; }

# ---- reading the window

size_is() {
    window_geometry
    [[ "$WIN_W $WIN_H" == "$1 $2" ]]
}

# ---- the test

check "the reference holds the layout's fixed colours and shows the demo volume"
whole_frame >"$E2E_TMP/frame.ref"
assert_eq 64000 "$(wc -l <"$E2E_TMP/frame.ref")" "pixels of the reference"
# The layout's fixed regions and the outline, by palette index.
{
    for x in 0 100 319; do for y in 0 7 8 15; do echo "$x $y $(color 32)"; done; done
    for x in 160 175 191; do for y in 16 80 143; do echo "$x $y $(color 8)"; done; done
    for x in 160 240 319; do for y in 144 160 175; do echo "$x $y $(color 32)"; done; done
    for x in 315 316 317 318 319; do for y in 191 192 193 194 195; do
        if ((x == 315 || x == 319 || y == 191 || y == 195)); then echo "$x $y $(color 0)"
        else echo "$x $y $(color 255)"; fi
    done; done
    for x in 0 2 4 310 314; do for y in 176 180; do echo "$x $y $(color $((x / 5)))"; done; done
    for x in 180 182 184; do for y in 181 183 185; do echo "$x $y $(color 100)"; done; done
    for x in 0 160 319; do for y in 196 199; do echo "$x $y 000000"; done; done
} >"$E2E_TMP/layout.ref"
wrong=$(awk 'NR == FNR { want[$1 " " $2] = $3; next }
             ($1 " " $2) in want && want[$1 " " $2] != $3 { print "(" $1 ", " $2 ")" }' \
    "$E2E_TMP/layout.ref" "$E2E_TMP/frame.ref" | paste -sd ' ')
assert_eq "" "$wrong" "layout pixels that the reference shows otherwise"
# The demo volume gives the top view something to show at layer 0.
shown_posts=$(awk '$1 < 160 && $2 >= 16 && $2 < 176 && $3 != c0 && $3 != c5 { n++ } END { print n + 0 }' \
    c0="$(color 0)" c5="$(color 5)" "$E2E_TMP/frame.ref")
((shown_posts > 0)) || fail "the demo volume shows nothing in the top view at layer 0"
pass "$shown_posts top-view pixels show a filled cell"

check "the first frame at scale 2 (640x400)"
start_xvfb
start_mirvo "$(make_workspace with-data)"
wait_window 30
assert_eq "640 400" "$WIN_W $WIN_H" "window size"
wait_reference "$E2E_TMP/layout.ref" "layout and outline at scale 2"
wait_reference "$E2E_TMP/frame.ref" "the whole first frame at scale 2"

check "after F3 the same picture at 960x600"
press_key F3
poll 30 size_is 960 600 || fail "the window is ${WIN_W}x$WIN_H after F3, not 960x600"
pass "window size is 960x600"
wait_reference "$E2E_TMP/frame.ref" "the whole first frame at scale 3"

check "after F1 the same picture at 320x200"
press_key F1
poll 30 size_is 320 200 || fail "the window is ${WIN_W}x$WIN_H after F1, not 320x200"
pass "window size is 320x200"
wait_reference "$E2E_TMP/frame.ref" "the whole first frame at scale 1"

assert_file_empty "$MIRVO_ERR"
kill_mirvo
