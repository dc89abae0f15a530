# A key held well past the X server's autorepeat delay acts once, in the
# default and in the frugal mode, while other processes keep the processor
# busy. Down, Up, 1, Left, 2, Right, Z and Y are each held for 1.5 s in turn;
# after each the views show exactly the state of one more command.
source "$E2E_LIB"

readonly HOLD_SECONDS=1.5
readonly COLORS=(150 60)
readonly POSTS=(300 700)
readonly LAYER=1

# load_start: one busy process a core, at most 8, each ending by itself
# within a minute; load_stop ends them.
LOAD_PIDS=()
load_start() {
    local n i
    n=$(nproc)
    ((n <= 8)) || n=8
    for ((i = 0; i < n; i++)); do
        timeout 60 bash -c 'while :; do :; done' &
        LOAD_PIDS+=($!)
    done
}
load_stop() {
    local pid
    for pid in "${LOAD_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${LOAD_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
    LOAD_PIDS=()
}

# hold KEY: holds KEY down for HOLD_SECONDS, under load.
hold() {
    load_start
    xdotool windowfocus "$WINDOW" keydown "$1" sleep "$HOLD_SECONDS" keyup "$1"
    load_stop
}

# expect HOL LAYER ROTATION WHAT: both views show HOL at that layer (a range
# of one) and rotation.
expect() {
    views_reference "$E2E_TMP/views.ref" "$1" "$2" "$2" "$2" "$3"
    wait_reference "$E2E_TMP/views.ref" "$4" 10
}

held_in_mode() {
    local mode=$1 dir start
    dir=$(make_workspace with-data)
    start_mirvo "$dir" MIRVO_FRUGAL="$mode"
    wait_window 30
    start=$dir/INPUT.HOL
    mouse_to 250 5

    check "MIRVO_FRUGAL=$mode: held keys move the layers and turn the arrangement once"
    hold Down
    expect "$start" 1 0 "Down held: layer 1"
    hold Down
    expect "$start" 2 0 "Down held again: layer 2"
    hold Up
    expect "$start" 1 0 "Up held: layer 1"
    hold 1
    expect "$start" 1 16 "1 held: rotation 16"
    hold Left
    expect "$start" 1 32 "Left held: rotation 32"
    hold 2
    expect "$start" 1 16 "2 held: rotation 16"
    hold Right
    expect "$start" 1 0 "Right held: rotation 0"

    check "MIRVO_FRUGAL=$mode: held Z and Y take back and redo one step"
    cp "$start" "$E2E_TMP/one.hol"
    probe fill "$E2E_TMP/one.hol" "${COLORS[0]}" "$LAYER" "$LAYER" "${POSTS[0]}"
    cp "$E2E_TMP/one.hol" "$E2E_TMP/two.hol"
    probe fill "$E2E_TMP/two.hol" "${COLORS[1]}" "$LAYER" "$LAYER" "${POSTS[1]}"
    choose_color "${COLORS[0]}"
    hold_paint "${POSTS[0]}" "${COLORS[0]}"
    choose_color "${COLORS[1]}"
    hold_paint "${POSTS[1]}" "${COLORS[1]}"
    mouse_to 250 5
    expect "$E2E_TMP/two.hol" "$LAYER" 0 "two posts painted"
    hold z
    expect "$E2E_TMP/one.hol" "$LAYER" 0 "Z held: one step taken back"
    hold y
    expect "$E2E_TMP/two.hol" "$LAYER" 0 "Y held: one step done again"
    assert_file_empty "$MIRVO_ERR"
    kill_mirvo
}

start_xvfb
held_in_mode 0
held_in_mode 1
