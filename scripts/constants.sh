# shellcheck shell=bash
# The names and sizes that the scripts and the end-to-end tests share with
# the program, read from data/constants.h, their one copy. Sourced, never run.

MIRVO_CONSTANTS=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/data/constants.h

# mirvo_constant NAME: the value of "constexpr ... NAME = VALUE;" in the
# header, a string without its quotes; fails when the header has no NAME.
mirvo_constant() {
    local value
    value=$(sed -n "s/^constexpr [a-z ]*\\b$1\\(\\[\\]\\)\\{0,1\\} *= *\"\\{0,1\\}\\([^\";]*\\)\"\\{0,1\\};.*/\\2/p" "$MIRVO_CONSTANTS")
    [[ -n $value ]] || {
        printf 'no constant %s in %s\n' "$1" "$MIRVO_CONSTANTS" >&2
        return 1
    }
    printf '%s\n' "$value"
}

MIRVO_CAPTION=$(mirvo_constant window_caption)
MIRVO_LOGICAL_WIDTH=$(mirvo_constant logical_width)
MIRVO_INPUT_FILE=$(mirvo_constant input_file_name)
MIRVO_OUTPUT_FILE=$(mirvo_constant output_file_name)
MIRVO_RADIALS_FILE=$(mirvo_constant radials_file_name)
MIRVO_POSTLISTS_FILE=$(mirvo_constant postlists_file_name)
MIRVO_STARTLIST_FILE=$(mirvo_constant startlist_file_name)
MIRVO_PALETTE_FILE=$(mirvo_constant palette_file_name)
# The four data files, in the order of data_file_names.
MIRVO_DATA_FILES=("$MIRVO_RADIALS_FILE" "$MIRVO_POSTLISTS_FILE" "$MIRVO_STARTLIST_FILE" "$MIRVO_PALETTE_FILE")
