# Every real model in the shared samples folder (.vox models and scenes, COLLADA meshes
# with PNG textures) as a user brings it in: mirvo-convert makes a volume
# with cells and says so in its summary line, mirvo-render --3d draws it, and
# the editor started on it shows it in the top and side views exactly as the
# volume says.
source "$E2E_LIB"

readonly CONVERT=${MIRVO_CONVERT:?MIRVO_CONVERT must name mirvo-convert}
readonly RENDER=${MIRVO_RENDER:?MIRVO_RENDER must name mirvo-render}
readonly SAMPLES=${MIRVO_SAMPLES_DIR:?MIRVO_SAMPLES_DIR must name the folder of sample models}

# cells_of HOL: the number of non-empty cells.
cells_of() { od -An -v -tu1 "$1" | tr -s ' ' '\n' | grep -c '^[1-9]'; }

head -c "$(mirvo_constant volume_size)" /dev/zero >"$E2E_TMP/empty.hol"
"$RENDER" --3d "$E2E_TMP/empty.hol" "$E2E_TMP/empty.png" --data "$MIRVO_DATA_DIR" || fail "mirvo-render --3d of an empty volume failed"
views_reference "$E2E_TMP/empty.ref" "$E2E_TMP/empty.hol" 0 0 0 0
start_xvfb

models=("$SAMPLES"/*.vox "$SAMPLES"/*.dae)
((${#models[@]} >= 8)) || fail "only ${#models[@]} sample models in $SAMPLES"
for model in "${models[@]}"; do
    name=$(basename "$model")
    check "$name converts, renders and opens in the editor"
    dir=$(make_workspace with-data)
    "$CONVERT" --data "$MIRVO_DATA_DIR" "$model" "$dir/INPUT.HOL" 2>"$E2E_TMP/convert.err" ||
        fail "mirvo-convert $name: status $?: $(cat "$E2E_TMP/convert.err")"
    cells=$(cells_of "$dir/INPUT.HOL")
    ((cells > 0)) || fail "$name gives an empty volume"
    grep -q ": .* read, .* outside the volume, .* on pixels of no post, $cells cells written$" "$E2E_TMP/convert.err" ||
        fail "$name: no summary line with $cells cells: $(cat "$E2E_TMP/convert.err")"
    pass "$cells cells"

    "$RENDER" --3d "$dir/INPUT.HOL" "$E2E_TMP/model.png" --data "$MIRVO_DATA_DIR" ||
        fail "mirvo-render --3d $name failed"
    cmp -s "$E2E_TMP/model.png" "$E2E_TMP/empty.png" && fail "mirvo-render --3d draws $name as an empty volume"
    pass "mirvo-render --3d draws it"

    views_reference "$E2E_TMP/model.ref" "$dir/INPUT.HOL" 0 0 0 0
    cmp -s "$E2E_TMP/model.ref" "$E2E_TMP/empty.ref" && fail "the views of $name look empty"
    start_mirvo "$dir"
    wait_window 30
    wait_reference "$E2E_TMP/model.ref" "the editor shows $name"
    assert_file_empty "$MIRVO_ERR"
    kill_mirvo
done
