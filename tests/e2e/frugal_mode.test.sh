# The frugal mode (MIRVO_FRUGAL=1) idles and shows what the default mode
# shows. The same session runs twice with the demo volume, first in the
# default mode, then in the frugal mode: a colour chosen, posts painted, keys
# Down, L, Left, C and 1, a press in the layer band column, F3, F1 and F2, and
# the window covered by another one and uncovered. After each step the
# default mode's picture, once it stands still, is kept; the frugal mode must
# come to show every one of them exactly. Left alone, the frugal editor uses
# almost no processor time, where the default one keeps running, and a press
# still shows at once.
source "$E2E_LIB"

readonly COLOR=180 SECOND_COLOR=40
readonly POST=520 OTHER_POST=700
readonly STEPS=(start color paint keys line left disc band turn bigger paint_big smaller covered normal)
readonly IDLE_SECONDS=3
readonly IDLE_LIMIT_PERCENT=5  # of one core, for the frugal editor alone
readonly PRESS_LIMIT_MS=700

# run_step NAME: one step of the session.
run_step() {
    local x y
    case $1 in
    start) ;;
    color) choose_color "$COLOR" ;;
    paint) hold_paint "$POST" "$COLOR" ;;
    keys) press_key Down Down Down ;;
    line) read -r x y < <(post_point "$OTHER_POST") && key_over "$x" "$y" l ;;
    left) press_key Left ;;
    disc) read -r x y < <(post_point "$POST") && key_over "$x" "$y" c ;;
    band) read -r x y < <(layer_point 9) && click "$x" "$y" ;;
    turn) press_key 1 ;;
    bigger) press_key F3 ;;
    paint_big) choose_color "$SECOND_COLOR" && hold_paint "$OTHER_POST" "$SECOND_COLOR" ;;
    smaller) press_key F1 ;;
    covered) probe cover "$WINDOW" 300 || fail "could not cover window $WINDOW" ;;
    normal) press_key F2 ;;
    *) fail "no step $1" ;;
    esac
    window_geometry
}

picture_now() {
    screenshot "$E2E_TMP/now.xwd"
    whole_picture "$E2E_TMP/now.xwd" "$1"
}

# settled FILE: the window shows the same picture twice, 0.3 s apart; it
# stays in FILE.
settled() {
    picture_now "$E2E_TMP/before.pic"
    sleep 0.3
    picture_now "$1"
    cmp -s "$E2E_TMP/before.pic" "$1"
}

shows_picture() {
    picture_now "$E2E_TMP/frugal.pic"
    cmp -s "$1" "$E2E_TMP/frugal.pic"
}

# cpu_percent PID SECONDS: the processor time PID uses over SECONDS, in per
# cent of one core.
cpu_ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }
cpu_percent() {
    local before after
    before=$(cpu_ticks "$1")
    sleep "$2"
    after=$(cpu_ticks "$1")
    printf '%s\n' $(((after - before) * 100 / $(getconf CLK_TCK) / $2))
}

start_xvfb

check "the default mode: the session's pictures"
start_mirvo "$(make_workspace with-data)" MIRVO_FRUGAL=0
wait_window 30
for step in "${STEPS[@]}"; do
    run_step "$step"
    poll 30 settled "$E2E_TMP/$step.pic" || fail "the picture after step $step does not settle"
done
cmp -s "$E2E_TMP/start.pic" "$E2E_TMP/paint.pic" && fail "painting changed nothing"
cmp -s "$E2E_TMP/paint.pic" "$E2E_TMP/keys.pic" && fail "keys Down changed nothing"
cmp -s "$E2E_TMP/bigger.pic" "$E2E_TMP/paint_big.pic" && fail "painting at scale 3 changed nothing"
pass "${#STEPS[@]} pictures kept"
busy=$(cpu_percent "$MIRVO_PID" 2)
((busy >= 5)) || fail "the default mode used only $busy % of a core: the measure misses the program"
pass "left alone, the default mode uses $busy % of a core"
kill_mirvo

check "the frugal mode: the same pictures"
start_mirvo "$(make_workspace with-data)" MIRVO_FRUGAL=1
wait_window 30
for step in "${STEPS[@]}"; do
    run_step "$step"
    poll 20 shows_picture "$E2E_TMP/$step.pic" ||
        fail "after step $step the frugal mode shows, first: $(diff "$E2E_TMP/$step.pic" "$E2E_TMP/frugal.pic" | grep "^>" | head -n 3 | paste -sd ";")"
    pass "after step $step the picture is the default mode's"
    if [[ $step == start ]]; then
        idle=$(cpu_percent "$MIRVO_PID" "$IDLE_SECONDS")
        ((idle <= IDLE_LIMIT_PERCENT)) ||
            fail "left alone for $IDLE_SECONDS s, the frugal mode used $idle % of a core"
        pass "left alone for $IDLE_SECONDS s, the frugal mode used $idle % of a core"
    fi
done
idle=$(cpu_percent "$MIRVO_PID" "$IDLE_SECONDS")
((idle <= IDLE_LIMIT_PERCENT)) || fail "after the session the frugal mode used $idle % of a core"
pass "after the session it idles again: $idle % of a core"

check "the frugal mode sees a press at once, not at its next wake-up"
# The wait for input ends at the latest after a second; a press that the
# mouse sample missed would show only then. Each press paints the post in
# the other colour; the fastest of them counts, so that load alone cannot
# fail the check.
read -r x y < <(post_point "$POST")
fastest=
for color in "$SECOND_COLOR" "$COLOR" "$SECOND_COLOR" "$COLOR" "$SECOND_COLOR"; do
    choose_color "$color"
    mouse_to "$x" "$y"
    sleep 0.3
    started=$(date +%s%N)
    button_down "$x" "$y"
    wait_logical_pixel "$x" "$y" "$(palette_color "$color")"
    took=$((($(date +%s%N) - started) / 1000000))
    button_up
    if [[ -z $fastest ]] || ((took < fastest)); then fastest=$took; fi
done
((fastest < PRESS_LIMIT_MS)) || fail "the fastest of 5 presses took $fastest ms to show"
pass "the fastest of 5 presses showed after $fastest ms"
assert_file_empty "$MIRVO_ERR"
kill_mirvo
