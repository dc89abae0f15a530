# mirvo-edit FILE.hol: the editor runs on FILE, and every save lands in FILE
# at once, the version before kept as FILE~. Runs: bad arguments and bad
# input (no window); a new file saved twice, then a refused save, then
# mirvo killed with SIGKILL; an existing file saved and quit with Escape;
# an existing file quit with Escape without a save. After each run the work
# folder is gone and the status is mirvo's.
source "$E2E_LIB"
: "${MIRVO_EDIT:?MIRVO_EDIT must name the mirvo-edit executable}"
: "${FAILING_WRITE:?FAILING_WRITE must name the failing_write preload library}"

readonly FIRST_COLOR=150 SECOND_COLOR=60 THIRD_COLOR=200
readonly FIRST_AT=300 SECOND_AT=420 THIRD_AT=500

# The work folders go here, so that a test can see they are removed.
export TMPDIR=$E2E_TMP/tmp
mkdir -p "$TMPDIR"
files=$E2E_TMP/files
mkdir -p "$files"

check "bad arguments give the usage and status 2, --help the usage and 0"
while IFS='|' read -r what args; do
    status=0
    # shellcheck disable=SC2086
    "$MIRVO_EDIT" $args >"$E2E_TMP/out" 2>"$E2E_TMP/err" || status=$?
    assert_eq "$status" 2 "status for $what"
    assert_eq "$(tail -n 1 "$E2E_TMP/err")" "Try 'mirvo-edit --help'." "the last line for $what"
    assert_eq "$(wc -l <"$E2E_TMP/err")" 2 "lines on stderr for $what"
    assert_file_empty "$E2E_TMP/out"
done <<'EOF'
no file|
two files|a.hol b.hol
an unknown option|--frobnicate a.hol
--data without its folder|a.hol --data
EOF
status=0
"$MIRVO_EDIT" --help >"$E2E_TMP/out" 2>"$E2E_TMP/err" || status=$?
assert_eq "$status" 0 "status of --help"
grep -q '^usage: mirvo-edit FILE.hol' "$E2E_TMP/out" || fail "--help shows no usage on stdout"
assert_file_empty "$E2E_TMP/err"
pass "the usage on the right stream with the right status"

check "bad input gives one line and status 1, and leaves no work folder"
mkdir "$files/folder.hol"
head -c 65535 /dev/zero >"$files/short.hol"
head -c 65537 /dev/zero >"$files/long.hol"
mkdir "$E2E_TMP/nodata"
cp "$MIRVO_DATA_DIR/RADIALS.DAT" "$E2E_TMP/nodata/"
while IFS='|' read -r what args message; do
    status=0
    # shellcheck disable=SC2086
    "$MIRVO_EDIT" $args >"$E2E_TMP/out" 2>"$E2E_TMP/err" || status=$?
    assert_eq "$status" 1 "status for $what"
    assert_eq "$(wc -l <"$E2E_TMP/err")" 1 "lines on stderr for $what"
    grep -qF "$message" "$E2E_TMP/err" || fail "$what: '$(cat "$E2E_TMP/err")' does not say '$message'"
done <<EOF
a folder|$files/folder.hol|is a folder
65,535 bytes|$files/short.hol|holds 65535 bytes
65,537 bytes|$files/long.hol|holds 65537 bytes
a data folder without three files|$files/new.hol --data $E2E_TMP/nodata|has no POSTLST.DAT
a folder that does not exist|$files/none/new.hol|does not exist
EOF
[[ -z $(ls -A "$TMPDIR") ]] || fail "work folders left: $(ls "$TMPDIR")"
[[ ! -e $files/new.hol ]] || fail "new.hol was made"
pass "each refused with its reason"

start_xvfb
empty=$(make_workspace)

# start_edit FILE [env ARGS...]: mirvo-edit on FILE, started as the program.
start_edit() {
    local file=$1
    shift
    MIRVO_ARGS=("$file")
    MIRVO_BIN=$MIRVO_EDIT start_mirvo "$empty" "$@"
    wait_window 30
}

# editor_pid: the mirvo that mirvo-edit runs.
editor_pid() {
    local child
    read -r child _ <"/proc/$MIRVO_PID/task/$MIRVO_PID/children"
    printf '%s\n' "$child"
}

# paint_and_expect HOL SP COLOR: paints screen-post SP at layer 0 in COLOR
# and makes HOL the volume expected after it.
paint_and_expect() {
    probe fill "$1" "$3" 0 0 "$2"
    choose_color "$3"
    hold_paint "$2" "$3"
}

# wait_file_is EXPECTED FILE: polls until FILE holds EXPECTED.
wait_file_is() {
    poll 30 cmp -s "$1" "$2" || assert_hol_is "$1" "$2"
    pass "$(basename "$2") holds exactly the expected volume"
}

assert_no_work_folder() {
    [[ -z $(ls -A "$TMPDIR") ]] || fail "work folders left: $(ls "$TMPDIR")"
    pass "the work folder is removed"
}

check "a new file: an empty volume, two saves, the first kept as FILE~"
new=$files/new.hol
head -c 65536 /dev/zero >"$E2E_TMP/expected.hol"
# MIRVO_FRUGAL unset here: mirvo-edit sets it for mirvo.
start_edit "$new" -u MIRVO_FRUGAL LD_PRELOAD="$FAILING_WRITE" MIRVO_FAIL_FILE=OUTPUT.HOL MIRVO_FAIL_SWITCH="$E2E_TMP/fail"
views_reference "$E2E_TMP/views.ref" "$E2E_TMP/expected.hol" 0 0 0 0
wait_reference "$E2E_TMP/views.ref" "the empty volume"
grep -qz '^MIRVO_FRUGAL=1$' "/proc/$(editor_pid)/environ" || fail "mirvo runs without MIRVO_FRUGAL=1"
pass "mirvo runs with MIRVO_FRUGAL=1"
paint_and_expect "$E2E_TMP/expected.hol" "$FIRST_AT" "$FIRST_COLOR"
[[ ! -e $new ]] || fail "new.hol exists before a save"
press_key s
wait_file_is "$E2E_TMP/expected.hol" "$new"
[[ ! -e $new~ ]] || fail "a first save of a new file made new.hol~"
cp "$E2E_TMP/expected.hol" "$E2E_TMP/first.hol"
paint_and_expect "$E2E_TMP/expected.hol" "$SECOND_AT" "$SECOND_COLOR"
press_key s
wait_file_is "$E2E_TMP/expected.hol" "$new"
assert_hol_is "$E2E_TMP/first.hol" "$new~"
assert_eq "$(stat -c %a "$new")" "$(printf '%o' $((0666 & ~$(umask))))" "mode of the new file (0666 less the umask)"

check "a refused save installs nothing"
echo "create EROFS" >"$E2E_TMP/fail"
cp "$E2E_TMP/expected.hol" "$E2E_TMP/second.hol"
paint_and_expect "$E2E_TMP/expected.hol" "$THIRD_AT" "$THIRD_COLOR"
press_key s
poll 30 grep -q "Couldn't create OUTPUT.HOL" "$MIRVO_ERR" || fail "mirvo did not refuse the save"
sleep 0.5
assert_hol_is "$E2E_TMP/second.hol" "$new"
assert_hol_is "$E2E_TMP/first.hol" "$new~"

check "mirvo killed with SIGKILL after a save: the save stays in FILE"
rm "$E2E_TMP/fail"
press_key s
wait_file_is "$E2E_TMP/expected.hol" "$new"
assert_hol_is "$E2E_TMP/second.hol" "$new~"
kill -9 "$(editor_pid)"
wait_exit 30
assert_eq "$MIRVO_STATUS" 137 "mirvo-edit's status after mirvo's SIGKILL"
assert_hol_is "$E2E_TMP/expected.hol" "$new"
assert_no_work_folder

check "an existing file keeps its mode; Escape after a save ends with status 0"
old=$files/old.hol
cp "$MIRVO_DATA_DIR/INPUT.HOL" "$old"
chmod 640 "$old"
cp "$old" "$E2E_TMP/expected.hol"
start_edit "$old" MIRVO_FRUGAL=0
views_reference "$E2E_TMP/views.ref" "$old" 0 0 0 0
wait_reference "$E2E_TMP/views.ref" "the file's volume"
grep -qz '^MIRVO_FRUGAL=0$' "/proc/$(editor_pid)/environ" || fail "the user's MIRVO_FRUGAL=0 did not reach mirvo"
pass "the user's MIRVO_FRUGAL=0 reaches mirvo"
paint_and_expect "$E2E_TMP/expected.hol" "$FIRST_AT" "$FIRST_COLOR"
press_key s
wait_file_is "$E2E_TMP/expected.hol" "$old"
assert_hol_is "$MIRVO_DATA_DIR/INPUT.HOL" "$old~"
assert_eq "$(stat -c %a "$old")" 640 "mode of the saved file"
assert_eq "$(stat -c %a "$old~")" 640 "mode of the backup"
press_key Escape
wait_exit 30
assert_eq "$MIRVO_STATUS" 0 "status after Escape"
assert_no_work_folder

check "Escape without a save leaves FILE untouched"
cp "$MIRVO_DATA_DIR/INPUT.HOL" "$old"
rm "$old~"
touch -d '2020-01-01 00:00' "$old"
before=$(stat -c '%i %Y %a' "$old")
start_edit "$old"
cp "$old" "$E2E_TMP/ignored.hol"
paint_and_expect "$E2E_TMP/ignored.hol" "$FIRST_AT" "$FIRST_COLOR"
press_key Escape
wait_exit 30
assert_eq "$MIRVO_STATUS" 0 "status after Escape"
assert_eq "$(stat -c '%i %Y %a' "$old")" "$before" "inode, time and mode of the file"
assert_hol_is "$MIRVO_DATA_DIR/INPUT.HOL" "$old"
[[ ! -e $old~ ]] || fail "old.hol~ was made without a save"
assert_no_work_folder
