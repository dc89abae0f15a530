# mirvo-edit against what others do to FILE and to it. Without a window: a
# bad --data (a name too long, a folder that cannot be searched) and a bad
# TMPDIR (missing, a plain file) give one line and status 1, an empty TMPDIR
# means /tmp. Then one session (as an ordinary user, so that folder rights
# count) on a 0600 FILE with a second hard link, a planted FILE~ link and a
# huge sparse palette.dat, and after its first save a second editor on the
# same FILE, a replacement from outside, a FIFO, a link to /dev/zero and a
# huge sparse file in FILE's place, FILE's folder unsearchable and then
# unwritable, and last mirvo-edit killed with SIGKILL. A save over a FILE
# that is no longer what the session read or wrote is kept beside it as
# FILE.conflict-N, and the editor's save bar shows it failed.
source "$E2E_LIB"
: "${MIRVO_EDIT:?MIRVO_EDIT must name the mirvo-edit executable}"

readonly A_COLOR=150 B_COLOR=60 C_COLOR=200 A_AT=300 B_AT=420 C_AT=500
EDITORS=()
# Editors whose launcher is not the library's program: ended by PID too.
trap 'status=$?; for p in "${EDITORS[@]}"; do kill -9 "$p" 2>/dev/null || true; done; (exit "$status"); cleanup' EXIT

# Root passes every folder's rights: the runs go as nobody then. Nobody may
# not reach the checkout (it may lie in a folder of mode 0700), so those runs
# take copies of the programs, with the data files beside them where
# mirvo-edit looks for them.
as_user=()
if ((EUID == 0)); then
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
    chmod 755 "$E2E_TMP"
    mkdir -p "$E2E_TMP/bin/data"
    cp "$MIRVO_EDIT" "$(dirname "$MIRVO_EDIT")/mirvo" "$E2E_TMP/bin/"
    cp "$MIRVO_DATA_DIR"/* "$E2E_TMP/bin/data/"
    chmod -R a+rX "$E2E_TMP/bin"
    MIRVO_EDIT=$E2E_TMP/bin/mirvo-edit
    MIRVO_DATA_DIR=$E2E_TMP/bin/data
fi
give() { ((EUID != 0)) || chown -R 65534:65534 "$@"; }

export TMPDIR=$E2E_TMP/tmp
mkdir -p "$TMPDIR"
chmod 1777 "$TMPDIR"
files=$E2E_TMP/files
mkdir -p "$files"
give "$files"

# edit_status ARGS...: mirvo-edit's status, its stderr in $E2E_TMP/err.
edit_status() {
    local status=0
    "${as_user[@]}" "$MIRVO_EDIT" "$@" >"$E2E_TMP/out" 2>"$E2E_TMP/err" </dev/null || status=$?
    printf '%s\n' "$status"
}

check "bad --data and TMPDIR: one line and status 1, no work folder"
mkdir -p "$E2E_TMP/locked/data"
cp "$MIRVO_DATA_DIR"/{RADIALS.DAT,POSTLST.DAT,STARTLST.DAT,palette.dat} "$E2E_TMP/locked/data/"
chmod 711 "$E2E_TMP/locked/data"
chmod 700 "$E2E_TMP/locked"
: >"$E2E_TMP/plain"
long=$(printf 'd%.0s' {1..300})
while IFS='|' read -r what tmpdir data message; do
    status=$(TMPDIR=$tmpdir edit_status "$files/new.hol" --data "$data")
    assert_eq "$status" 1 "status for $what"
    assert_eq "$(wc -l <"$E2E_TMP/err")" 1 "lines on stderr for $what"
    grep -qF "$message" "$E2E_TMP/err" || fail "$what: '$(cat "$E2E_TMP/err")' does not say '$message'"
done <<EOF
a 300-character --data|$TMPDIR|$long|File name too long
--data in an unsearchable folder|$TMPDIR|$E2E_TMP/locked/data|Permission denied
TMPDIR missing|$E2E_TMP/none|$MIRVO_DATA_DIR|cannot make a work folder in $E2E_TMP/none: No such file
TMPDIR a plain file|$E2E_TMP/plain|$MIRVO_DATA_DIR|cannot make a work folder in $E2E_TMP/plain: Not a directory
EOF
[[ -z $(ls -A "$TMPDIR") ]] || fail "work folders left: $(ls "$TMPDIR")"
[[ ! -e $files/new.hol ]] || fail "new.hol was made"
pass "each refused with its reason"

check "an empty TMPDIR means /tmp: the editor's own status without a display"
workspace=$(make_workspace with-data)
editor_status=0
(cd "$workspace" && DISPLAY='' SDL_VIDEODRIVER='' "$MIRVO_BIN") >/dev/null 2>&1 </dev/null || editor_status=$?
status=$(TMPDIR='' DISPLAY='' SDL_VIDEODRIVER='' edit_status "$files/new.hol")
assert_eq "$status" "$editor_status" "mirvo-edit's status with an empty TMPDIR"

start_xvfb
empty=$(make_workspace)
chmod 755 "$empty"
launcher=$E2E_TMP/launch-edit
printf '#!/bin/sh\nexec %s "$MIRVO_EDIT" "$@"\n' "${as_user[*]}" >"$launcher"
chmod 755 "$launcher"

# start_edit [ARGS...]: mirvo-edit on $file with ARGS, started as the
# program; WINDOW is the newest editor window.
start_edit() {
    local known
    known=$(xdotool search --onlyvisible --name "^${WINDOW_TITLE//./\\.}\$" 2>/dev/null | sort) || true
    MIRVO_ARGS=("$file" "$@")
    MIRVO_BIN=$launcher start_mirvo "$empty" MIRVO_EDIT="$MIRVO_EDIT"
    poll 30 new_window "$known" || fail "no new window"
    window_geometry
    wait_logical_pixel 0 0 "$(palette_color 32)"
}

# new_window KNOWN: an editor window not among KNOWN, into WINDOW.
new_window() {
    local w
    mirvo_running || fail "mirvo-edit ended before its window appeared"
    for w in $(xdotool search --onlyvisible --name "^${WINDOW_TITLE//./\\.}\$" 2>/dev/null); do
        grep -qx "$w" <<<"$1" || { WINDOW=$w && return 0; }
    done
    return 1
}

# editor_pid: the mirvo that mirvo-edit runs (its first child).
editor_pid() {
    local child
    read -r child _ <"/proc/$MIRVO_PID/task/$MIRVO_PID/children"
    printf '%s\n' "$child"
}

# to_editor PID WINDOW ERR: drive that editor from now on; its window on top.
to_editor() {
    MIRVO_PID=$1 WINDOW=$2 MIRVO_ERR=$3
    xdotool windowraise "$WINDOW"
}

# save_shows INDEX: S, then rows 0..7 show INDEX: 0 the save bar, 32 a save
# that failed.
save_shows() {
    press_key s
    wait_logical_pixel 0 0 "$(palette_color "$1")"
}

# good_save: FILE back to what A last saved, and a save that shows the bar,
# so that the next save's failure shows as a change.
good_save() {
    rm -f "$file"
    cp "$E2E_TMP/a.hol" "$file"
    chmod 600 "$file"
    give "$file"
    save_shows 0
    assert_hol_is "$E2E_TMP/a.hol" "$file"
}

# refused_save MESSAGE: a save that shows as failed while mirvo-edit says
# MESSAGE on a line of its own and keeps running.
refused_save() {
    local said
    said=$(grep -c . "$MIRVO_ERR" || true)
    save_shows 32
    poll 10 eval '(($(grep -c . "$MIRVO_ERR") > said))' || fail "mirvo-edit said nothing"
    tail -n +$((said + 1)) "$MIRVO_ERR" | grep -qF "$1" ||
        fail "mirvo-edit said '$(tail -n +$((said + 1)) "$MIRVO_ERR")', not '$1'"
    mirvo_running || fail "mirvo-edit ended"
    pass "the save is refused with '$1'"
}

file=$files/a.hol
cp "$MIRVO_DATA_DIR/INPUT.HOL" "$file"
cp "$file" "$E2E_TMP/demo.hol"
chmod 600 "$file"
ln "$file" "$files/a-link.hol"
printf 'precious\n' >"$files/victim"
ln -s victim "$file~"
mkdir "$E2E_TMP/sparse"
cp "$MIRVO_DATA_DIR"/{RADIALS.DAT,POSTLST.DAT,STARTLST.DAT,palette.dat} "$E2E_TMP/sparse/"
truncate -s 256M "$E2E_TMP/sparse/palette.dat"
give "$files"

check "a huge sparse palette.dat is not copied; a 0600 FILE with a hard link and a planted FILE~ link"
start_edit --data "$E2E_TMP/sparse"
A_PID=$MIRVO_PID A_WINDOW=$WINDOW A_ERR=$MIRVO_ERR A_EDITOR=$(editor_pid)
EDITORS+=("$A_EDITOR")
used=$(du -sk "$TMPDIR" | cut -f1)
((used < 1024)) || fail "the work folder takes $used KiB"
pass "the work folder takes $used KiB"
cp "$file" "$E2E_TMP/a.hol"
probe fill "$E2E_TMP/a.hol" "$A_COLOR" 0 0 "$A_AT"
choose_color "$A_COLOR"
hold_paint "$A_AT" "$A_COLOR"
save_shows 0
poll 30 cmp -s "$E2E_TMP/a.hol" "$file" || true
assert_hol_is "$E2E_TMP/a.hol" "$file"
assert_hol_is "$E2E_TMP/a.hol" "$files/a-link.hol"
[[ -f $file~ && ! -L $file~ ]] || fail "a.hol~ is not a file of its own"
assert_hol_is "$E2E_TMP/demo.hol" "$file~"
assert_eq "$(stat -c %a "$file~")" 600 "mode of a.hol~"
[[ $(cat "$files/victim") == precious ]] || fail "the planted link's target was written over"
assert_eq "$(stat -c %a "$file")" 600 "mode of a.hol"
pass "the save is in both names; a.hol~ replaced the link, 0600"

check "a second editor on FILE: its save after A's is kept beside FILE"
MIRVO_PID=
start_edit
B_PID=$MIRVO_PID B_WINDOW=$WINDOW B_ERR=$MIRVO_ERR
EDITORS+=("$(editor_pid)")
cp "$file" "$E2E_TMP/b.hol"
probe fill "$E2E_TMP/b.hol" "$B_COLOR" 0 0 "$B_AT"
choose_color "$B_COLOR"
hold_paint "$B_AT" "$B_COLOR"
to_editor "$A_PID" "$A_WINDOW" "$A_ERR"
probe fill "$E2E_TMP/a.hol" "$C_COLOR" 0 0 "$C_AT"
choose_color "$C_COLOR"
hold_paint "$C_AT" "$C_COLOR"
save_shows 0
poll 30 cmp -s "$E2E_TMP/a.hol" "$file" || true
assert_hol_is "$E2E_TMP/a.hol" "$file"
to_editor "$B_PID" "$B_WINDOW" "$B_ERR"
refused_save "changed since this session read or wrote it"
assert_hol_is "$E2E_TMP/a.hol" "$file"
assert_hol_is "$E2E_TMP/b.hol" "$file.conflict-1"
assert_eq "$(stat -c %a "$file.conflict-1")" 600 "mode of the conflict file"
press_key Escape
wait_exit 30
to_editor "$A_PID" "$A_WINDOW" "$A_ERR"

check "FILE replaced from outside: A's save is kept beside it"
cp "$E2E_TMP/demo.hol" "$files/outside.tmp"
mv "$files/outside.tmp" "$file"
refused_save "changed since this session read or wrote it"
assert_hol_is "$E2E_TMP/demo.hol" "$file"
assert_hol_is "$E2E_TMP/a.hol" "$file.conflict-2"

check "a FIFO, a link to /dev/zero, a huge sparse file in FILE's place"
while IFS='|' read -r what make message; do
    good_save
    rm "$file"
    eval "$make"
    refused_save "$message"
    assert_hol_is "$E2E_TMP/a.hol" "$file~"
done <<EOF
a FIFO|mkfifo "\$file"|a.hol is not a regular file
a link to /dev/zero|ln -s /dev/zero "\$file"|a.hol is not a regular file
a huge sparse file|truncate -s 1G "\$file"|a.hol holds 1073741824 bytes
EOF

check "FILE's folder unsearchable, then unwritable"
good_save
chmod 0 "$files"
refused_save "Permission denied"
chmod 755 "$files"
save_shows 0
assert_hol_is "$E2E_TMP/a.hol" "$file"
probe fill "$E2E_TMP/a.hol" "$B_COLOR" 0 0 "$B_AT"
choose_color "$B_COLOR"
hold_paint "$B_AT" "$B_COLOR"
chmod 555 "$files"
press_key s
poll 30 cmp -s "$E2E_TMP/a.hol" "$file" || true
chmod 755 "$files"
assert_hol_is "$E2E_TMP/a.hol" "$file"
wait_logical_pixel 0 0 "$(palette_color 0)"

check "mirvo-edit killed: the editor's next save shows it failed; the work folder goes with the editor"
kill -9 "$A_PID"
wait "$A_PID" 2>/dev/null || true
MIRVO_PID=
cp "$file" "$E2E_TMP/last.hol"
probe fill "$E2E_TMP/a.hol" "$A_COLOR" 0 0 "$B_AT"
choose_color "$A_COLOR"
hold_paint "$B_AT" "$A_COLOR"
press_key s
wait_logical_pixel 0 0 "$(palette_color 32)"
poll 10 grep -q "Couldn't hand over OUTPUT.HOL" "$A_ERR" || fail "the editor did not say the save failed"
assert_hol_is "$E2E_TMP/last.hol" "$file"
[[ -n $(ls -A "$TMPDIR") ]] || fail "the work folder went before the editor"
kill -9 "$A_EDITOR"
poll 10 eval '[[ -z $(ls -A "$TMPDIR") ]]' || fail "work folders left: $(ls "$TMPDIR")"
pass "the work folder is removed"
