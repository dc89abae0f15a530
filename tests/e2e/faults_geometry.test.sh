# Damaged geometry and palette files: each of RADIALS.DAT, POSTLST.DAT,
# STARTLST.DAT and palette.dat cut short at several points and replaced by
# random bytes of its own length (three seeds), one file at a time, the others
# as the build made them. The program never ends by a signal: either it ends
# with status 1 and a one-line message that starts with the name of the file
# at fault and names the damaged file, or, where the content is allowed (any
# palette.dat, a short STARTLST.DAT, whose missing entries start at the first
# list), it starts: nothing on standard error, and S saves the demo volume.
source "$E2E_LIB"

readonly GEOMETRY_FILES="RADIALS.DAT POSTLST.DAT STARTLST.DAT palette.dat"

# The cases, "FILE DAMAGE OUTCOME": DAMAGE is cut:N (the first N bytes; a
# negative N drops that many from the end) or random:SEED; OUTCOME is ends,
# starts, or either where random content may happen to be valid.
postlst_half=$(($(wc -c <"$MIRVO_DATA_DIR/POSTLST.DAT") / 2))
CASES=(
    "RADIALS.DAT cut:0 ends"
    "RADIALS.DAT cut:1 ends"
    "RADIALS.DAT cut:51200 ends"   # radials alone
    "RADIALS.DAT cut:53250 ends"   # radials and screen_starts, no postscreens
    "RADIALS.DAT cut:60001 ends"   # inside postscreens, on an odd byte
    "RADIALS.DAT cut:-2 ends"      # the last list's 0 missing
    "POSTLST.DAT cut:0 ends"
    "POSTLST.DAT cut:1 ends"
    "POSTLST.DAT cut:$postlst_half ends"
    "POSTLST.DAT cut:-2 ends"      # the last list's -1 missing
    "STARTLST.DAT cut:0 starts"
    "STARTLST.DAT cut:1 starts"
    "STARTLST.DAT cut:200 starts"
    "STARTLST.DAT cut:255 either"  # slice 127 begins at a low byte alone
    "palette.dat cut:0 starts"
    "palette.dat cut:100 starts"
    "palette.dat cut:767 starts"
)
for f in $GEOMETRY_FILES; do
    for seed in 1 2 3; do
        case $f in
        RADIALS.DAT) outcome=ends ;;   # 25,600 random entries all within -1..1023: never
        palette.dat) outcome=starts ;;
        *) outcome=either ;;
        esac
        CASES+=("$f random:$seed $outcome")
    done
done

# random_bytes SEED COUNT: COUNT bytes, the same for the same seed.
random_bytes() {
    LC_ALL=C awk -v seed="$1" -v n="$2" \
        'BEGIN { srand(seed); for (i = 0; i < n; i++) printf "%c", int(rand() * 256) }'
}

# damage FILE DAMAGE DIR: replaces DIR/FILE by the damaged copy.
damage() {
    local file=$1 how=${2%%:*} arg=${2#*:} original=$MIRVO_DATA_DIR/$1 size
    size=$(wc -c <"$original")
    case $how in
    cut)
        ((arg >= 0)) || arg=$((size + arg))
        head -c "$arg" "$original" >"$3/$file"
        ;;
    random) random_bytes "$arg" "$size" >"$3/$file" ;;
    esac
}

saved() { cmp -s "$dir/INPUT.HOL" "$dir/OUTPUT.HOL"; }

# ended_or_saved TIMEOUT: waits until the program has ended or has saved,
# pressing S once a second while it runs. The window opens before any file
# is read, and a key pressed then waits for the editor, if it ever runs.
ended_or_saved() {
    local deadline=$((SECONDS + $1)) next=0
    poll "$1" window_or_exit || return 1
    while mirvo_running && ! saved; do
        ((SECONDS < deadline)) || return 1
        if ((SECONDS >= next)); then
            press_key s 2>/dev/null || true
            next=$((SECONDS + 1))
        fi
        sleep 0.05
    done
}

# The message: one line, no newline, starting with a data file's name and a
# colon, and naming the damaged file.
message_names() {
    local file=$1 message
    message=$(cat "$MIRVO_ERR")
    [[ -n $message ]] || fail "status 1 without a message"
    [[ $(wc -l <"$MIRVO_ERR") == 0 ]] || fail "the message is not a single line without a newline"
    local prefix=${message%%: *}
    [[ $prefix != "$message" && " $GEOMETRY_FILES " == *" $prefix "* ]] ||
        fail "the message does not start with a data file's name and a colon: '$message'"
    [[ $message == *"$file"* ]] || fail "the message does not name $file: '$message'"
    pass "message: $message"
}

start_xvfb
ends=0 starts=0
for case in "${CASES[@]}"; do
    read -r file how outcome <<<"$case"
    check "$file $how: the program ${outcome/either/ends or starts}"
    dir=$(make_workspace with-data)
    damage "$file" "$how" "$dir"
    start_mirvo "$dir"
    ended_or_saved 30 || fail "the program neither ended nor saved within 30 s"
    if saved; then
        [[ $outcome != ends ]] || fail "the program started, but should have ended"
        assert_stays_running 1
        assert_file_empty "$MIRVO_ERR"
        pass "the editor runs and saved the demo volume"
        kill_mirvo
        starts=$((starts + 1))
    else
        [[ $outcome != starts ]] || fail "the program ended, but should have started"
        wait_exit 30
        ((MIRVO_STATUS <= 128)) || fail "the program ended by signal $((MIRVO_STATUS - 128))"
        assert_eq 1 "$MIRVO_STATUS" "exit status"
        message_names "$file"
        assert_file_empty "$MIRVO_OUT"
        ends=$((ends + 1))
    fi
done
pass "${#CASES[@]} damaged files: $ends ended the program with a message, $starts started the editor"
