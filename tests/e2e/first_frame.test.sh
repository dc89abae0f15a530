# The editor's first frame with the generated data files and the demo
# INPUT.HOL, read back from the real window: the layout regions, swatch 255
# outlined in index 0, and layer 0 of the demo volume at rotation 0 in the top
# view and the side view, at scale 2 and again after F3 (960x600) and F1
# (320x200). Every logical pixel is compared, at the top-left and the
# bottom-right window pixel of its block, with two references: the top and
# side views worked out here from the files themselves, and the whole picture
# as expected_frame draws it off-screen.
source "$E2E_LIB"
: "${EXPECTED_FRAME:?EXPECTED_FRAME must name the expected_frame executable}"

readonly DATA=$MIRVO_DATA_DIR
readonly BATCH=8000  # coordinates per call of a helper

# color INDEX: the RRGGBB of a palette index.
color() { palette_color "$1" "$DATA/palette.dat"; }

# ---- the references, one "X Y RRGGBB" line per logical pixel

# The top view and the side view of the first frame, from the files: the
# top-view pixel (x, v) shows layer 0 of post radials[x * 160 + v] (index 5
# where that is -1); the column of slice s shows, for each layer, the last
# listed post with a non-empty cell, over the band (8 at layer 0, else 0).
views_from_files() {
    {
        echo palette; od -An -v -tu1 "$DATA/palette.dat"
        echo radials; od -An -v -td2 -N 51200 "$DATA/RADIALS.DAT"
        echo postlists; od -An -v -td2 "$DATA/POSTLST.DAT"
        echo startlist; od -An -v -td2 -N 256 "$DATA/STARTLST.DAT"
        echo volume; od -An -v -tu1 "$DATA/INPUT.HOL"
    } | awk '
        /^[a-z]+$/ { table = $1; n = 0; next }
        { for (i = 1; i <= NF; i++) t[table, n++] = $i + 0 }
        END {
            for (k = 0; k < 256; k++)
                rgb[k] = sprintf("%02X%02X%02X", t["palette", 3 * k] * 4 % 256,
                                 t["palette", 3 * k + 1] * 4 % 256, t["palette", 3 * k + 2] * 4 % 256)
            for (v = 0; v < 160; v++)
                for (x = 0; x < 160; x++) {
                    sp = t["radials", x * 160 + v]
                    k = sp < 0 ? 5 : t["volume", sp * 64]
                    print x, v + 16, rgb[k]
                }
            for (s = 0; s < 128; s++) {
                for (l = 0; l < 64; l++) strip[l] = l == 0 ? 8 : 0
                for (e = t["startlist", s]; (q = t["postlists", e]) != -1; e++) {
                    p = (q + 65536) % 1024
                    for (l = 0; l < 64; l++) if ((c = t["volume", p * 64 + l]) != 0) strip[l] = c
                }
                for (l = 0; l < 64; l++) {
                    print 192 + s, 16 + 2 * l, rgb[strip[l]]
                    print 192 + s, 17 + 2 * l, rgb[strip[l]]
                }
            }
        }'
}

# The whole logical screen as expected_frame draws it.
whole_frame() {
    awk 'BEGIN { for (y = 0; y < 200; y++) for (x = 0; x < 320; x++) print x, y }' >"$E2E_TMP/all.points"
    xargs -n "$BATCH" "$EXPECTED_FRAME" "$DATA" <"$E2E_TMP/all.points" >"$E2E_TMP/all.colors" ||
        fail "expected_frame failed"
    paste -d ' ' "$E2E_TMP/all.points" "$E2E_TMP/all.colors"
}

# ---- reading the window

# shown_at FILE SCALE CORNER POINTS: the colour of every logical point
# "X Y" in POINTS, at the top-left (CORNER 0) or bottom-right (CORNER 1)
# window pixel of its block in the dump FILE.
shown_at() {
    local file=$1 s=$2 corner=$3 points=$4
    awk -v s="$s" -v c="$3" '{ print $1 * s + c * (s - 1), $2 * s + c * (s - 1) }' "$points" |
        xargs -n "$BATCH" "$XWD_PIXEL" "$file"
}

# matches REFERENCE SCALE: takes a screenshot and compares both corners of
# every block with the reference; the mismatches are left in $E2E_TMP/wrong.
matches() {
    local reference=$1 s=$2 corner
    screenshot "$E2E_TMP/frame.xwd"
    read -r w h < <("$XWD_PIXEL" --size "$E2E_TMP/frame.xwd")
    [[ "$w $h" == "$((320 * s)) $((200 * s))" ]] || {
        echo "dump is ${w}x$h" >"$E2E_TMP/wrong"
        return 1
    }
    cut -d ' ' -f 1,2 "$reference" >"$E2E_TMP/ref.points"
    : >"$E2E_TMP/wrong"
    for corner in 0 1; do
        shown_at "$E2E_TMP/frame.xwd" "$s" "$corner" "$E2E_TMP/ref.points" >"$E2E_TMP/shown" || return 1
        paste -d ' ' "$reference" "$E2E_TMP/shown" |
            awk -v c="$corner" '$3 != $4 { print "(" $1 ", " $2 ") corner " c ": expected " $3 ", shown " $4 }' \
                >>"$E2E_TMP/wrong"
    done
    [[ ! -s $E2E_TMP/wrong ]]
}

# expect_picture REFERENCE SCALE WHAT: polls until the window shows the
# reference (the picture changes only at a frame's start), else fails with
# the first mismatches.
expect_picture() {
    local reference=$1 s=$2 what=$3
    poll 30 matches "$reference" "$s" ||
        fail "$what at scale $s: $(wc -l <"$E2E_TMP/wrong") mismatches, first: $(head -n 5 "$E2E_TMP/wrong" | paste -sd ';')"
    pass "$what: all $(wc -l <"$reference") pixels as expected at scale $s"
}

size_is() {
    window_geometry
    [[ "$WIN_W $WIN_H" == "$1 $2" ]]
}

# ---- the test

check "the references agree on the views and hold the layout's fixed colours"
views_from_files >"$E2E_TMP/views.ref"
whole_frame >"$E2E_TMP/frame.ref"
assert_eq 41984 "$(wc -l <"$E2E_TMP/views.ref")" "pixels of the two views worked out from the files"
assert_eq 64000 "$(wc -l <"$E2E_TMP/frame.ref")" "pixels drawn by expected_frame"
wrong=$(awk 'NR == FNR { want[$1 " " $2] = $3; next }
             ($1 " " $2) in want && want[$1 " " $2] != $3 { n++ } END { print n + 0 }' \
    "$E2E_TMP/views.ref" "$E2E_TMP/frame.ref")
assert_eq 0 "$wrong" "view pixels on which the files and expected_frame differ"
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
assert_eq "" "$wrong" "layout pixels that expected_frame draws otherwise"
# The demo volume gives the top view something to show at layer 0.
shown_posts=$(awk '$2 < 176 && $3 != c0 && $3 != c5 { n++ } END { print n + 0 }' \
    c0="$(color 0)" c5="$(color 5)" "$E2E_TMP/views.ref")
((shown_posts > 0)) || fail "the demo volume shows nothing in the top view at layer 0"
pass "$shown_posts top-view pixels show a filled cell"

check "the first frame at scale 2 (640x400)"
start_xvfb
start_mirvo "$(make_workspace with-data)"
wait_window 30
assert_eq "640 400" "$WIN_W $WIN_H" "window size"
expect_picture "$E2E_TMP/layout.ref" 2 "layout and outline"
expect_picture "$E2E_TMP/views.ref" 2 "top and side views from the files"
expect_picture "$E2E_TMP/frame.ref" 2 "the whole first frame"

check "after F3 the same picture at 960x600"
press_key F3
poll 30 size_is 960 600 || fail "the window is ${WIN_W}x$WIN_H after F3, not 960x600"
pass "window size is 960x600"
expect_picture "$E2E_TMP/frame.ref" 3 "the whole first frame"

check "after F1 the same picture at 320x200"
press_key F1
poll 30 size_is 320 200 || fail "the window is ${WIN_W}x$WIN_H after F1, not 320x200"
pass "window size is 320x200"
expect_picture "$E2E_TMP/frame.ref" 1 "the whole first frame"

assert_file_empty "$MIRVO_ERR"
kill_mirvo
