# Quick clicks: a button pressed and released between two frames of the
# editor (xdotool click, as a touchpad's tap) takes effect as a press held
# for one frame. In each mode, default and frugal, 20 clicks in the layer
# band column alternate between two layers, then 20 clicks alternate between
# two swatches, each followed by a click on one post that paints it in the
# colour just chosen; every click must show. The saved file then holds the
# post painted in the last colour on the layer chosen last, and nothing else.
source "$E2E_LIB"

readonly TAPS=20
readonly COLORS=(180 40)
readonly LAYERS=(9 20)
readonly POST=520
readonly TAP_TIMEOUT=5

# tap X Y: one quick click of the left button at logical (X, Y).
tap() {
    # shellcheck disable=SC2046
    xdotool mousemove --window "$WINDOW" $(window_point "$1" "$2") click 1
}

post_shows() {
    SHOT=$E2E_TMP/shot.xwd
    screenshot "$SHOT"
    [[ $(logical_pixel "$SHOT" "$1" "$2") == "$3" ]]
}

# taps_in_mode FRUGAL: the whole session with MIRVO_FRUGAL=FRUGAL.
taps_in_mode() {
    local mode=$1 dir i layer color px py taken
    dir=$(make_workspace with-data)
    start_mirvo "$dir" MIRVO_FRUGAL="$mode"
    wait_window 30

    check "MIRVO_FRUGAL=$mode: $TAPS clicks in the layer band column"
    for layer in "${LAYERS[@]}"; do
        views_reference "$E2E_TMP/views$layer.ref" "$dir/INPUT.HOL" "$layer" "$layer" "$layer" 0
    done
    # The pixels where the two layers' pictures differ tell them apart; a
    # sample of them is read after each click.
    paste -d ' ' "$E2E_TMP/views${LAYERS[0]}.ref" "$E2E_TMP/views${LAYERS[1]}.ref" |
        awk '$3 != $6' | awk 'NR % 25 == 1' >"$E2E_TMP/differ"
    [[ -s $E2E_TMP/differ ]] || fail "layers ${LAYERS[*]} look the same"
    cut -d ' ' -f 1-3 "$E2E_TMP/differ" >"$E2E_TMP/layer${LAYERS[0]}.ref"
    cut -d ' ' -f 4-6 "$E2E_TMP/differ" >"$E2E_TMP/layer${LAYERS[1]}.ref"
    taken=0
    for ((i = 0; i < TAPS; i++)); do
        layer=${LAYERS[i % 2]}
        # shellcheck disable=SC2046
        tap $(layer_point "$layer")
        poll "$TAP_TIMEOUT" shows_reference "$E2E_TMP/layer$layer.ref" && taken=$((taken + 1))
    done
    ((taken == TAPS)) || fail "$taken of $TAPS clicks in the layer band column took effect"
    pass "$TAPS of $TAPS clicks chose their layer"

    check "MIRVO_FRUGAL=$mode: $TAPS clicks on swatches, each followed by one on a post"
    read -r px py < <(post_point "$POST")
    local swatches=0 posts=0
    for ((i = 0; i < TAPS; i++)); do
        color=${COLORS[i % 2]}
        # shellcheck disable=SC2046
        tap $(swatch_point "$color")
        if poll "$TAP_TIMEOUT" swatch_outlined_now "$color"; then swatches=$((swatches + 1)); fi
        tap "$px" "$py"
        if poll "$TAP_TIMEOUT" post_shows "$px" "$py" "$(palette_color "$color")"; then
            posts=$((posts + 1))
        fi
    done
    ((swatches == TAPS)) || fail "$swatches of $TAPS clicks on a swatch took effect"
    ((posts == TAPS)) || fail "$posts of $TAPS clicks on screen-post $POST took effect"
    pass "$TAPS of $TAPS clicks chose their swatch, $TAPS of $TAPS painted the post"

    check "MIRVO_FRUGAL=$mode: the clicks painted the post on layer ${LAYERS[1]} alone"
    cp "$dir/INPUT.HOL" "$E2E_TMP/expected.hol"
    probe fill "$E2E_TMP/expected.hol" "$color" "${LAYERS[1]}" "${LAYERS[1]}" "$POST"
    mouse_to 250 5
    press_key s
    wait_logical_pixel 0 0 "$(palette_color 0)"
    assert_hol_is "$E2E_TMP/expected.hol" "$dir/OUTPUT.HOL"
    assert_file_empty "$MIRVO_ERR"
    kill_mirvo
}

# swatch_outlined_now K: swatch K shows its outline round its own colour.
swatch_outlined_now() {
    local outline
    outline=$(palette_color $(($1 == 255 ? 0 : 255)))
    swatch_shows "$1" "$outline $outline $(palette_color "$1")"
}

start_xvfb
taps_in_mode 0
taps_in_mode 1
