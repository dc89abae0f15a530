# The editor builds where only SDL 1.2 is to be had: with no libpng, libjpeg
# or Assimp for pkg-config to find, CMake configures, says that the picture
# tools are skipped, and the build makes mirvo, mirvo-data and the data files.
source "$E2E_LIB"

ROOT=$(cd "$(dirname "$E2E_LIB")/../.." && pwd)
BUILD=$E2E_TMP/build

check "with only SDL's pkg-config file, mirvo and mirvo-data build and the picture tools are skipped"
pc=$E2E_TMP/pkgconfig
mkdir -p "$pc"
cp "$(pkg-config --variable=pcfiledir sdl)/sdl.pc" "$pc/" || fail "no sdl.pc"
PKG_CONFIG_LIBDIR=$pc PKG_CONFIG_PATH= cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DMIRVO_TESTS=OFF \
    >"$E2E_TMP/configure.log" 2>&1 || fail "cmake could not configure: $(tail -n 5 "$E2E_TMP/configure.log")"
grep -q 'mirvo-render and mirvo-convert are not built' "$E2E_TMP/configure.log" ||
    fail "cmake did not say that the picture tools are skipped: $(grep -i png "$E2E_TMP/configure.log" | head -n 3)"
pass "cmake configured and named the skipped picture tools"
PKG_CONFIG_LIBDIR=$pc PKG_CONFIG_PATH= cmake --build "$BUILD" -j 4 >"$E2E_TMP/build.log" 2>&1 ||
    fail "the build failed: $(grep -m 3 -i error "$E2E_TMP/build.log")"
[[ -x $BUILD/mirvo && -x $BUILD/mirvo-data ]] || fail "mirvo or mirvo-data was not built"
[[ ! -e $BUILD/mirvo-render && ! -e $BUILD/mirvo-convert ]] || fail "a picture tool was built without its libraries"
for f in "${DATA_FILES[@]}"; do
    cmp -s "$MIRVO_DATA_DIR/$f" "$BUILD/data/$f" || fail "the build wrote no $f like the full build's"
done
pass "mirvo, mirvo-data and the data files are built, the picture tools are not"
