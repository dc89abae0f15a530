# The commands of the README and docs/*.md run as written: every shell block
# marked runnable (a line `<!-- runnable -->` right before its ```sh fence)
# runs from the project's top folder, in a copy of the project whose build/
# is this build, and must end with status 0.
source "$E2E_LIB"

ROOT=$(cd "$(dirname "$E2E_LIB")/../.." && pwd)
BUILD=$(cd "$(dirname "$MIRVO_BIN")" && pwd)
COPY=$E2E_TMP/project

check "a copy of the project with this build as build/"
mkdir -p "$COPY"
(cd "$ROOT" && find . -mindepth 1 -maxdepth 1 ! -name '.git' ! -name 'build*' ! -name workspace \
    -exec cp -a -t "$COPY" {} +)
ln -s "$BUILD" "$COPY/build"
pass "copied into $COPY"

# blocks FILE: writes each runnable block of FILE to $E2E_TMP/blocks/NAME-N.sh.
blocks() {
    local file=$1 name
    name=$(basename "$file" .md)
    awk -v dir="$E2E_TMP/blocks" -v name="$name" '
        marked && /^```(sh|bash)$/ { n++; out = sprintf("%s/%s-%d.sh", dir, name, n); inside = 1; marked = 0; next }
        inside && /^```$/ { inside = 0; close(out); next }
        inside { print > out; next }
        { marked = ($0 == "<!-- runnable -->") }
    ' "$file"
}
mkdir -p "$E2E_TMP/blocks"
for doc in "$COPY/README.md" "$COPY"/docs/*.md; do blocks "$doc"; done
mapfile -t found < <(find "$E2E_TMP/blocks" -name '*.sh' | sort)
((${#found[@]} > 0)) || fail "no runnable block in README.md or docs/"
ls "$E2E_TMP"/blocks/README-*.sh >/dev/null 2>&1 || fail "the README marks no block runnable"

for block in "${found[@]}"; do
    check "$(basename "$block"): $(head -n 1 "$block")"
    (cd "$COPY" && timeout 300 bash -euo pipefail "$block") >"$block.log" 2>&1 </dev/null ||
        fail "$(basename "$block") failed:
$(cat "$block")
--- its output:
$(tail -n 20 "$block.log")"
    pass "ran as written"
done
