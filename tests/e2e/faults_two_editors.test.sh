# Two editors saving into one folder. Editor A holds the demo volume, editor
# B an empty one (INPUT.HOL is swapped between their starts). A's save is
# stopped after its first half (the failing_write preload holds the rest),
# B saves whole meanwhile, then A's save goes on. Each save must install one
# whole volume: OUTPUT.HOL ends as A's volume, never B's first half with A's
# second, both editors say nothing and keep running, and no temporary file
# is left in the folder.
source "$E2E_LIB"
: "${FAILING_WRITE:?FAILING_WRITE must name the failing_write preload library}"

HOLD=$E2E_TMP/hold-a
A_PID=
# A is not the library's program: end it by PID too when the test ends.
trap 'status=$?; [[ -n $A_PID ]] && kill -9 "$A_PID" 2>/dev/null; (exit "$status"); cleanup' EXIT

hol_is() { cmp -s "$1" "$2"; }
# a_stopped_half_way: some temporary file of OUTPUT.HOL holds the first half.
a_stopped_half_way() {
    local f
    for f in "$dir"/OUTPUT.HOL.tmp*; do
        [[ -f $f && $(wc -c <"$f") -ge 32768 ]] && return 0
    done
    return 1
}
# second_window: the window of the title that is not A's, into WINDOW.
second_window() {
    local w
    for w in $(xdotool search --onlyvisible --name "^${WINDOW_TITLE//./\\.}\$" 2>/dev/null); do
        [[ $w != "$A_WINDOW" ]] && WINDOW=$w && return 0
    done
    return 1
}

start_xvfb
dir=$(make_workspace with-data)
cp "$dir/INPUT.HOL" "$E2E_TMP/a.hol"
head -c 65536 /dev/zero >"$E2E_TMP/b.hol"
# The demo volume differs from the empty one in both halves.
cmp -s <(head -c 32768 "$E2E_TMP/a.hol") <(head -c 32768 "$E2E_TMP/b.hol") &&
    fail "the demo volume's first half is empty"
cmp -s <(tail -c 32768 "$E2E_TMP/a.hol") <(tail -c 32768 "$E2E_TMP/b.hol") &&
    fail "the demo volume's second half is empty"

check "two editors run in one folder on different volumes"
start_mirvo "$dir" LD_PRELOAD="$FAILING_WRITE" MIRVO_FAIL_FILE=OUTPUT.HOL MIRVO_FAIL_SWITCH="$HOLD"
wait_window 30
wait_logical_pixel 0 0 "$(palette_color 32)"
A_PID=$MIRVO_PID A_WINDOW=$WINDOW A_ERR=$MIRVO_ERR
MIRVO_PID=
cp "$E2E_TMP/b.hol" "$dir/INPUT.HOL"
start_mirvo "$dir"
poll 30 second_window || fail "no second window"
window_geometry
wait_logical_pixel 0 0 "$(palette_color 32)"
B_WINDOW=$WINDOW
pass "both windows are up"

check "A's save stopped half-way, B's whole save, then the rest of A's"
printf 'hold-write -\n' >"$HOLD"
WINDOW=$A_WINDOW
press_key s
poll 30 a_stopped_half_way || fail "A's save did not reach its second half"
WINDOW=$B_WINDOW
press_key s
poll 30 hol_is "$E2E_TMP/b.hol" "$dir/OUTPUT.HOL" || true
assert_hol_is "$E2E_TMP/b.hol" "$dir/OUTPUT.HOL"
rm -f "$HOLD"
poll 30 hol_is "$E2E_TMP/a.hol" "$dir/OUTPUT.HOL" || true
assert_hol_is "$E2E_TMP/a.hol" "$dir/OUTPUT.HOL"
assert_file_empty "$A_ERR"
assert_file_empty "$MIRVO_ERR"
running "$A_PID" || fail "editor A ended"
assert_stays_running 1
left=("$dir"/OUTPUT.HOL.tmp*)
[[ ! -e ${left[0]} ]] || fail "left in the folder: ${left[*]##*/}"
pass "no temporary file is left"
