# Saving when OUTPUT.HOL cannot be written: a read-only file system, a disk
# that fills up during the write, and (from the preload library alone) a
# disk whose fsync fails or whose close fails, each step failing by itself,
# and a folder that cannot be synced after the rename.
# Each fault comes after a good save and an edit. Then S leaves the editor
# running, OUTPUT.HOL keeps the earlier save byte for byte and no other file
# is left behind, standard error gets "Couldn't create OUTPUT.HOL: " or
# "Couldn't write OUTPUT.HOL: " and the cause on a line, and rows 0..7 go back
# from the save bar (index 0) to the top strip's index 32. Once the fault is
# gone, S saves the edited volume and paints the save bar again.
#
# The faults are made in two ways: by real file systems where the machine
# lets the test mount them (a tmpfs remounted read-only, a tmpfs too small for
# a second copy of the volume), in a mount namespace of the test's own so
# that nothing stays mounted, and always by the failing_write preload
# library, which makes the same calls fail with EROFS and ENOSPC.
if [[ -z ${FAULTS_OWN_MOUNTS:-} ]] && unshare --mount --propagation private true 2>/dev/null; then
    FAULTS_OWN_MOUNTS=1 exec unshare --mount --propagation private bash "${BASH_SOURCE[0]}"
fi
source "$E2E_LIB"
: "${FAILING_WRITE:?FAILING_WRITE must name the failing_write preload library}"

readonly COLOR=255                    # the current colour at start-up
# screen-posts painted before each fault
readonly -A FAULT_POST=([read-only]=100 [full]=650 [fsync]=300 [close]=900)
readonly -A FAULT_MESSAGE=(
    [read-only]="Couldn't create OUTPUT.HOL: Read-only file system"
    [full]="Couldn't write OUTPUT.HOL: No space left on device"
    [fsync]="Couldn't write OUTPUT.HOL: Input/output error"
    [close]="Couldn't write OUTPUT.HOL: Input/output error")
SWITCH=$E2E_TMP/fault-switch
MOUNTED=

color32=$(palette_color 32)

# ---- the two ways to make the faults

can_mount() {
    [[ ${FAULTS_OWN_MOUNTS:-} == 1 ]] || return 1
    local dir=$E2E_TMP/mount-probe
    mkdir -p "$dir"
    mount -t tmpfs -o size=64k tmpfs "$dir" 2>/dev/null || return 1
    umount "$dir"
}

# mount_workspace DIR: a tmpfs of 2 MiB on DIR with the data files and the
# demo volume; sets MOUNTED (not to be run inside $(...)).
mount_workspace() {
    local f
    mkdir -p "$1"
    mount -t tmpfs -o size=2m,mode=755 tmpfs "$1" || fail "cannot mount a tmpfs on $1"
    MOUNTED=$1
    for f in "${DATA_FILES[@]}"; do cp "$MIRVO_DATA_DIR/$f" "$1/$f"; done
}

# fault_on WAY FAULT DIR, fault_off WAY DIR
fault_on() {
    local way=$1 fault=$2 dir=$3 used
    case $way:$fault in
    tmpfs:read-only) mount -o remount,ro "$dir" || fail "cannot remount $dir read-only" ;;
    tmpfs:full)
        # Room for 4 pages more than the files take: a new volume does not fit.
        used=$(($(stat -f -c '(%b - %f) * %S' "$dir")))
        mount -o "remount,size=$((used + 16384))" "$dir" || fail "cannot shrink the tmpfs on $dir"
        ;;
    preload:read-only) printf 'create EROFS\n' >"$SWITCH" ;;
    preload:full) printf 'write ENOSPC\n' >"$SWITCH" ;;
    preload:fsync) printf 'fsync EIO\n' >"$SWITCH" ;;
    preload:close) printf 'close EIO\n' >"$SWITCH" ;;
    esac
}
fault_off() {
    case $1 in
    tmpfs) mount -o remount,rw,size=2m "$2" || fail "cannot remount $2 writable" ;;
    preload) rm -f "$SWITCH" ;;
    esac
}

# ---- checks

stderr_is() { [[ $(cat "$MIRVO_ERR") == "$1" ]]; }
hol_is() { cmp -s "$1" "$2"; }

# top_strip_rows INDEX: rows 0..7 show palette index INDEX across the whole
# width and rows 8..15 index 32.
top_strip_rows() {
    local bar
    bar=$(palette_color "$1")
    wait_logical_pixel 0 0 "$bar"
    assert_eq "$bar $bar $bar $bar $color32 $color32" \
        "$(logical_pixel "$SHOT" 319 0 160 4 0 7 319 7 0 8 319 15 | paste -sd ' ')" \
        "rows 0..7 in index $1 and rows 8..15 in index 32"
}

# only_files DIR: DIR holds the data files, INPUT.HOL and OUTPUT.HOL, nothing else.
only_files() {
    local path name left=()
    for path in "$1"/* "$1"/.[!.]*; do
        [[ -e $path ]] || continue
        name=${path##*/}
        [[ $name == OUTPUT.HOL || " ${DATA_FILES[*]} " == *" $name "* ]] || left+=("$name")
    done
    ((${#left[@]} == 0)) || fail "left behind in the folder: ${left[*]}"
    pass "no other file is left in the folder"
}

# paint SP: the left button held over screen-post SP until the top view shows
# it in COLOR; the expected volume gets the same cell.
paint() {
    [[ $(probe cell "$E2E_TMP/expected.hol" "$1" 0) != "$COLOR" ]] ||
        fail "screen-post $1 already holds colour $COLOR at layer 0"
    hold_paint "$1" "$COLOR"
    probe fill "$E2E_TMP/expected.hol" "$COLOR" 0 0 "$1"
}

good_save() {
    press_key s
    top_strip_rows 0
    poll 30 hol_is "$E2E_TMP/expected.hol" "$dir/OUTPUT.HOL" || true
    assert_hol_is "$E2E_TMP/expected.hol" "$dir/OUTPUT.HOL"
    cp "$dir/OUTPUT.HOL" "$E2E_TMP/saved.hol"
}

# ---- the test

ways=(preload)
if can_mount; then
    ways=(tmpfs preload)
else
    printf 'note: no tmpfs can be mounted here; the faults come from the preload library alone\n'
fi

start_xvfb
for way in "${ways[@]}"; do
    check "$way: S saves the demo volume and paints the save bar"
    rm -f "$SWITCH"
    if [[ $way == tmpfs ]]; then
        dir=$E2E_TMP/disk
        mount_workspace "$dir"
        start_mirvo "$dir"
    else
        dir=$(make_workspace with-data)
        start_mirvo "$dir" LD_PRELOAD="$FAILING_WRITE" MIRVO_FAIL_FILE=OUTPUT.HOL \
            MIRVO_FAIL_SWITCH="$SWITCH"
    fi
    wait_window 30
    cp "$dir/INPUT.HOL" "$E2E_TMP/expected.hol"
    wait_logical_pixel 0 0 "$color32"
    good_save

    messages=
    faults=(read-only full)
    [[ $way == preload ]] && faults+=(fsync close)
    for fault in "${faults[@]}"; do
        post=${FAULT_POST[$fault]}
        messages+="${FAULT_MESSAGE[$fault]}"$'\n'

        check "$way, $fault: after an edit S fails, says so, and keeps the saved file"
        paint "$post"
        fault_on "$way" "$fault" "$dir"
        press_key s
        poll 30 stderr_is "${messages%$'\n'}" || true
        assert_file_is "$MIRVO_ERR" '%s' "$messages"
        top_strip_rows 32
        assert_hol_is "$E2E_TMP/saved.hol" "$dir/OUTPUT.HOL"
        only_files "$dir"
        assert_stays_running 1

        check "$way, $fault: once the fault is gone S saves the edited volume"
        fault_off "$way" "$dir"
        good_save
        only_files "$dir"
        assert_file_is "$MIRVO_ERR" '%s' "$messages"
    done
    if [[ $way == preload ]]; then
        # The rename has replaced OUTPUT.HOL when the folder cannot be synced:
        # the new file is there, but the save is not vouched for.
        check "preload, folder-sync: S says the folder could not be synced and shows no save bar"
        paint 500
        printf 'folder-sync EIO\n' >"$SWITCH"
        press_key s
        messages+="Couldn't write OUTPUT.HOL: Input/output error"$'\n'
        poll 30 stderr_is "${messages%$'\n'}" || true
        assert_file_is "$MIRVO_ERR" '%s' "$messages"
        top_strip_rows 32
        assert_hol_is "$E2E_TMP/expected.hol" "$dir/OUTPUT.HOL"
        only_files "$dir"
        fault_off preload "$dir"
        good_save
    fi
    assert_file_empty "$MIRVO_OUT"
    kill_mirvo
    if [[ -n $MOUNTED ]]; then
        umount "$MOUNTED" || fail "cannot unmount $MOUNTED"
        MOUNTED=
    fi
done
