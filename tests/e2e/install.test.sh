# Installing as the manual says, after scripts/run: the build step of
# scripts/run into a fresh folder, then `cmake --install` into a temporary
# prefix. Every program the manual's install section names lands in
# PREFIX/bin, the data files and the demo INPUT.HOL in PREFIX/share/mirvo;
# the installed editor, started in a folder holding the installed files,
# shows the demo volume's first picture, and the installed mirvo-render --3d
# draws the installed INPUT.HOL.
source "$E2E_LIB"
: "${PNG_PIXELS:?PNG_PIXELS must name the png_pixels executable}"

ROOT=$(cd "$(dirname "$E2E_LIB")/../.." && pwd)
BUILD=$E2E_TMP/build
PREFIX=$E2E_TMP/prefix

check "scripts/run --build-only builds every program and does not start the editor"
MIRVO_BUILD_DIR=$BUILD MIRVO_WORKSPACE=$E2E_TMP/run-workspace MIRVO_JOBS=4 \
    bash "$ROOT/scripts/run" --build-only </dev/null >"$E2E_TMP/run.log" 2>&1 ||
    fail "scripts/run --build-only failed: $(tail -n 5 "$E2E_TMP/run.log")"
grep -q 'not starting the program' "$E2E_TMP/run.log" || fail "scripts/run did not stop after building"
[[ -f $E2E_TMP/run-workspace/$MIRVO_INPUT_FILE ]] || fail "scripts/run --build-only left no workspace"
pass "the build step ended with status 0 and prepared its workspace"

check "cmake --install installs the manual's programs and the data files"
cmake --install "$BUILD" --prefix "$PREFIX" >"$E2E_TMP/install.log" 2>&1 ||
    fail "cmake --install failed: $(tail -n 5 "$E2E_TMP/install.log")"
mapfile -t programs < <(sed -n '/^### Installing/,/^## /p' "$ROOT/docs/manual.md" |
    sed -n '/installs/,/PREFIX\/bin/p' | grep -o '`mirvo[a-z-]*`' | tr -d '`')
((${#programs[@]} >= 4)) || fail "the manual's install section names only: ${programs[*]}"
for program in "${programs[@]}"; do
    [[ -x $PREFIX/bin/$program ]] || fail "PREFIX/bin/$program was not installed"
done
pass "PREFIX/bin holds ${programs[*]}"
SHARE=$PREFIX/share/mirvo
for f in "${DATA_FILES[@]}"; do
    cmp -s "$MIRVO_DATA_DIR/$f" "$SHARE/$f" || fail "PREFIX/share/mirvo/$f is missing or not the generated file"
done
pass "PREFIX/share/mirvo holds ${DATA_FILES[*]}"
"$PREFIX/bin/mirvo-data" --check "$SHARE" >"$E2E_TMP/check.log" 2>&1 ||
    fail "the installed mirvo-data --check refuses the installed files: $(head -n 3 "$E2E_TMP/check.log")"
pass "the installed mirvo-data passes the installed files"

check "the installed editor starts in a folder with the installed files and shows the demo volume"
work=$E2E_TMP/work
mkdir -p "$work"
cp "$SHARE"/* "$work/"
MIRVO_BIN=$PREFIX/bin/mirvo
start_xvfb
start_mirvo "$work"
wait_window 30
assert_eq "640 400" "$WIN_W $WIN_H" "window size"
probe views "$SHARE" "$SHARE/$MIRVO_INPUT_FILE" 0 0 0 0 >"$E2E_TMP/views.ref" || fail "e2e_probe views"
wait_reference "$E2E_TMP/views.ref" "top and side views of the demo volume"
swatch_outlined 255
assert_file_empty "$MIRVO_ERR"
kill_mirvo

check "the installed mirvo-render --3d draws the installed INPUT.HOL"
(cd "$work" && "$PREFIX/bin/mirvo-render" --3d "$SHARE/$MIRVO_INPUT_FILE" "$E2E_TMP/solid.png") \
    >"$E2E_TMP/render.log" 2>&1 || fail "mirvo-render --3d failed: $(head -n 3 "$E2E_TMP/render.log")"
"$PNG_PIXELS" "$E2E_TMP/solid.png" >"$E2E_TMP/solid.colors" || fail "png_pixels could not read solid.png"
assert_eq $((640 * 480)) "$(wc -l <"$E2E_TMP/solid.colors")" "pixels of the 640x480 picture"
colors=$(sort -u "$E2E_TMP/solid.colors" | wc -l)
((colors > 10)) || fail "the picture shows only $colors colours: the volume is not drawn"
pass "the picture shows $colors colours"

check "the installed mirvo-edit finds the installed data files; scripts/run FILE.hol edits FILE"
head -c 65536 /dev/zero >"$E2E_TMP/empty.hol"
for how in installed run; do
    file=$E2E_TMP/edited-$how.hol
    if [[ $how == installed ]]; then
        MIRVO_BIN=$PREFIX/bin/mirvo-edit MIRVO_ARGS=("$file")
    else
        MIRVO_BIN=bash MIRVO_ARGS=("$ROOT/scripts/run" "$file")
    fi
    start_mirvo "$E2E_TMP" MIRVO_BUILD_DIR="$BUILD"
    wait_window 60
    probe views "$SHARE" "$E2E_TMP/empty.hol" 0 0 0 0 >"$E2E_TMP/views.ref" || fail "e2e_probe views"
    wait_reference "$E2E_TMP/views.ref" "$how: the empty volume of a new file"
    press_key s
    poll 30 cmp -s "$E2E_TMP/empty.hol" "$file" || fail "$how: the save did not reach $file"
    press_key Escape
    wait_exit 30
    assert_eq "$MIRVO_STATUS" 0 "$how: status after Escape"
done
pass "both saved into the file they were given"

check "cmake --install puts a man page for each program and the desktop files where freedesktop expects them"
for program in "${programs[@]}"; do
    page=$PREFIX/share/man/man1/$program.1.gz
    [[ -s $page ]] || fail "no man page $page"
    # Every option the program's --help names is in its page.
    if [[ $program != mirvo ]]; then
        options=$(SDL_VIDEODRIVER=dummy "$PREFIX/bin/$program" --help 2>&1 | grep -oE -- '--[a-z][a-z-]+' | sort -u)
        for option in $options; do
            zcat "$page" | sed 's/\\-/-/g' | grep -qF -- "$option" || fail "$program's man page lacks $option"
        done
    fi
    zcat "$page" | grep -q '^\.SH NAME' || fail "$program's man page has no NAME section"
    if command -v man >/dev/null; then
        MANWIDTH=80 man -l "$page" >"$E2E_TMP/$program.man" 2>"$E2E_TMP/$program.manerr" ||
            fail "man cannot show $page: $(head -n 3 "$E2E_TMP/$program.manerr")"
        grep -q "^NAME" "$E2E_TMP/$program.man" || fail "man shows no NAME section for $program"
    fi
done
pass "PREFIX/share/man/man1 has a page for each of ${programs[*]}"
desktop=$PREFIX/share/applications/mirvo.desktop
[[ -f $desktop ]] || fail "no desktop entry in PREFIX/share/applications"
grep -qx 'Exec=mirvo-edit %f' "$desktop" || fail "the desktop entry does not start mirvo-edit on the file"
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$desktop" || fail "desktop-file-validate refuses the entry"
fi
[[ -f $PREFIX/share/icons/hicolor/scalable/apps/mirvo.svg ]] || fail "no icon"
mime=$PREFIX/share/mime/packages/mirvo.xml
grep -q 'type="application/x-mirvo-hol"' "$mime" && grep -q 'pattern="\*.hol"' "$mime" ||
    fail "the MIME type for .hol is missing from $mime"
thumbnailer=$PREFIX/share/thumbnailers/mirvo.thumbnailer
grep -q '^MimeType=application/x-mirvo-hol;' "$thumbnailer" || fail "the thumbnailer does not name the .hol type"
pass "desktop entry, icon, MIME type and thumbnailer are installed"

check "the thumbnailer's command draws a .hol as a picture of the size asked"
exec_line=$(sed -n 's/^Exec=//p' "$thumbnailer")
exec_line=${exec_line//%i/$SHARE/$MIRVO_INPUT_FILE}
exec_line=${exec_line//%o/$E2E_TMP/thumb.png}
exec_line=${exec_line//%s/128}
read -r -a thumb_command <<<"$exec_line"
"${thumb_command[@]}" >"$E2E_TMP/thumb.log" 2>&1 || fail "the thumbnailer's command failed: $(head -n 3 "$E2E_TMP/thumb.log")"
"$PNG_PIXELS" "$E2E_TMP/thumb.png" >"$E2E_TMP/thumb.colors" || fail "png_pixels could not read the thumbnail"
assert_eq $((128 * 128)) "$(wc -l <"$E2E_TMP/thumb.colors")" "pixels of the 128x128 thumbnail"
(($(sort -u "$E2E_TMP/thumb.colors" | wc -l) > 10)) || fail "the thumbnail does not show the volume"
pass "a 128x128 picture of the volume"

check "cpack -G DEB makes a package with the programs, their libraries as dependencies, and no lintian error"
(cd "$BUILD" && cpack -G DEB) >"$E2E_TMP/cpack.log" 2>&1 || fail "cpack failed: $(tail -n 5 "$E2E_TMP/cpack.log")"
debs=("$BUILD"/mirvo_*.deb)
[[ -f ${debs[0]} ]] || fail "cpack wrote no mirvo_*.deb"
deb=${debs[0]}
depends=$(dpkg-deb -f "$deb" Depends)
for library in libsdl1.2 libpng16 libjpeg libassimp; do
    [[ $depends == *"$library"* ]] || fail "the package does not depend on $library: $depends"
done
contents=$(dpkg-deb -c "$deb")
for program in "${programs[@]}"; do
    grep -q " ./usr/bin/$program\$" <<<"$contents" || fail "the package lacks /usr/bin/$program"
    grep -q " ./usr/share/man/man1/$program.1.gz\$" <<<"$contents" || fail "the package lacks $program's man page"
done
for f in applications/mirvo.desktop mime/packages/mirvo.xml thumbnailers/mirvo.thumbnailer doc/mirvo/copyright; do
    grep -q " ./usr/share/$f\$" <<<"$contents" || fail "the package lacks /usr/share/$f"
done
dpkg-deb -x "$deb" "$E2E_TMP/unpacked"
"$E2E_TMP/unpacked/usr/bin/mirvo-data" --check "$E2E_TMP/unpacked/usr/share/mirvo" >"$E2E_TMP/deb-check.log" 2>&1 ||
    fail "the packaged mirvo-data refuses the packaged data files: $(head -n 3 "$E2E_TMP/deb-check.log")"
if command -v lintian >/dev/null; then
    lintian "$deb" >"$E2E_TMP/lintian.log" 2>&1 || true
    ! grep -E '^E: ' "$E2E_TMP/lintian.log" || fail "lintian reports errors"
    pass "lintian reports no error"
fi
pass "$(basename "$deb"): depends on $depends"
