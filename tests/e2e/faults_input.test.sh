# INPUT.HOL that is not a volume file: a directory, an empty file and a file
# of 1 MiB. Each time the editor starts, with no message, on an empty volume
# or on the first 65,536 bytes of the big file: the views show that volume
# and S writes it to OUTPUT.HOL. An INPUT.HOL that opens but whose read
# fails ends the program with its message and status 1.
source "$E2E_LIB"

readonly BIG_BYTES=$((1024 * 1024))

# random_bytes SEED COUNT: COUNT bytes, the same for the same seed.
random_bytes() {
    LC_ALL=C awk -v seed="$1" -v n="$2" \
        'BEGIN { srand(seed); for (i = 0; i < n; i++) printf "%c", int(rand() * 256) }'
}

hol_is() { cmp -s "$1" "$2"; }

start_xvfb
head -c 65536 /dev/zero >"$E2E_TMP/empty.hol"

for input in directory empty big; do
    check "INPUT.HOL that is $input: the editor starts on the volume it gives"
    dir=$(make_workspace with-data)
    rm "$dir/INPUT.HOL"
    case $input in
    directory)
        mkdir "$dir/INPUT.HOL"
        expected=$E2E_TMP/empty.hol
        ;;
    empty)
        : >"$dir/INPUT.HOL"
        expected=$E2E_TMP/empty.hol
        ;;
    big)
        random_bytes 7 "$BIG_BYTES" >"$dir/INPUT.HOL"
        assert_eq "$BIG_BYTES" "$(wc -c <"$dir/INPUT.HOL")" "size of the big INPUT.HOL"
        expected=$E2E_TMP/big.hol
        head -c 65536 "$dir/INPUT.HOL" >"$expected"
        ;;
    esac
    start_mirvo "$dir"
    wait_window 30
    views_reference "$E2E_TMP/views.ref" "$expected" 0 0 0 0
    wait_reference "$E2E_TMP/views.ref" "views of the $input INPUT.HOL's volume"
    press_key s
    poll 30 hol_is "$expected" "$dir/OUTPUT.HOL" || true
    assert_hol_is "$expected" "$dir/OUTPUT.HOL"
    assert_stays_running 1
    assert_file_empty "$MIRVO_ERR"
    kill_mirvo
done

check "INPUT.HOL that opens but cannot be read: the message and status 1"
# The failing_write preload lets INPUT.HOL open and makes its read fail.
: "${FAILING_WRITE:?FAILING_WRITE must name the failing_write preload library}"
dir=$(make_workspace with-data)
printf 'read EIO\n' >"$E2E_TMP/switch"
start_mirvo "$dir" LD_PRELOAD="$FAILING_WRITE" MIRVO_FAIL_FILE=INPUT.HOL MIRVO_FAIL_SWITCH="$E2E_TMP/switch"
wait_exit 30
assert_eq 1 "$MIRVO_STATUS" "exit status"
assert_file_is "$MIRVO_ERR" 'Couldn'\''t read INPUT.HOL'
assert_file_empty "$MIRVO_OUT"
