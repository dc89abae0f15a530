# shellcheck shell=bash
# Shared set-up of scripts/run and scripts/test: the Debian packages that the
# build needs, a Release build that is configured only when needed, and the
# workspace folder in which the program runs. Sourced, never run.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=${MIRVO_JOBS:-$(nproc 2>/dev/null || echo 2)}  # parallel build jobs
SCRIPT_NAME=${SCRIPT_NAME:-$(basename "$0")}

# What the program needs to build and run. An entry PACKAGE:COMMAND counts as
# present when COMMAND is on the PATH, a plain PACKAGE when dpkg has it installed.
BUILD_PACKAGES=(g++:g++ cmake:cmake pkg-config:pkg-config make:make libsdl1.2-dev libpng-dev
    libassimp-dev libjpeg-dev libwebp-dev libx11-dev help2man:help2man)

# The files that the program reads from its working directory, as the build
# writes them into its data/ folder; INPUT.HOL there is the demo volume.
# shellcheck source=constants.sh
source "$ROOT/scripts/constants.sh"
# shellcheck source=xvfb.sh
source "$ROOT/scripts/xvfb.sh"
DATA_FILES=("${MIRVO_DATA_FILES[@]}")
DEMO_VOLUME=$MIRVO_INPUT_FILE

# The folder of sdl12-compat's libSDL-1.2.so.0, from the package's own list.
compat_library_dir() {
    local lib
    lib=$(dpkg -L libsdl1.2-compat 2>/dev/null | grep -m 1 '/sdl12-compat/libSDL-1\.2\.so\.0$') ||
        lib=/usr/lib/$(gcc -print-multiarch)/sdl12-compat/libSDL-1.2.so.0
    [[ -e $lib ]] || return 1
    dirname "$lib"
}

say() { printf '%s: %s\n' "$SCRIPT_NAME" "$*"; }
die() {
    printf '%s: %s\n' "$SCRIPT_NAME" "$*" >&2
    exit 1
}

package_present() {
    local entry=$1
    if [[ $entry == *:* ]]; then
        command -v "${entry#*:}" >/dev/null 2>&1
    else
        dpkg -s "$entry" 2>/dev/null | grep -q '^Status: install ok installed'
    fi
}

# Installs whatever of the given entries is missing, with one apt-get update
# and one apt-get install, through sudo when not root. Never prompts.
ensure_packages() {
    local entry missing=()
    for entry in "$@"; do
        package_present "$entry" || missing+=("${entry%%:*}")
    done
    ((${#missing[@]} == 0)) && return 0

    say "missing packages: ${missing[*]}"
    command -v apt-get >/dev/null 2>&1 ||
        die "no apt-get on this machine: install ${missing[*]} by hand and run again"
    local as_root=()
    if ((EUID != 0)); then
        if ! command -v sudo >/dev/null 2>&1 || ! sudo true; then
            die "installing ${missing[*]} needs root: run as root, make sudo work, or run 'apt-get install ${missing[*]}' as root yourself"
        fi
        as_root=(sudo)
    fi
    local apt=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q -y
        -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold)
    say "apt-get update"
    "${apt[@]}" update </dev/null || die "apt-get update failed"
    say "apt-get install ${missing[*]}"
    "${apt[@]}" install "${missing[@]}" </dev/null || die "apt-get install ${missing[*]} failed"
}

# configure_build DIR CMAKE_ARGS...: a Release configuration of the project in
# DIR. Runs cmake only when DIR has no configuration yet, when it belongs to
# another source tree, or when the arguments changed since the last time;
# otherwise the build itself re-runs cmake when a CMakeLists.txt changed.
configure_build() {
    local dir=$1
    shift
    local args=(-DCMAKE_BUILD_TYPE=Release "$@")
    local stamp=$dir/mirvo-configure-args cache=$dir/CMakeCache.txt
    if [[ -f $cache ]] && ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$ROOT" "$cache"; then
        say "$dir was configured for another source tree: configuring it anew"
        rm -rf "$cache" "$dir/CMakeFiles"
    fi
    if [[ -f $cache && -f $stamp ]] && [[ $(cat "$stamp") == "${args[*]}" ]]; then
        say "reusing the configuration in $dir"
        return 0
    fi
    say "configuring $dir (${args[*]})"
    cmake -S "$ROOT" -B "$dir" "${args[@]}" || die "cmake could not configure $dir"
    printf '%s' "${args[*]}" >"$stamp"
}

# build DIR [TARGET...]: builds the targets (all when none is named) in DIR.
# Named targets are built after CMake has re-run for a changed CMakeLists.txt,
# so that a target added since the configuration is known to make.
build() {
    local dir=$1
    shift
    local targets=()
    if (($# > 0)); then
        targets=(--target "$@")
        if [[ -f $dir/Makefile ]]; then
            cmake --build "$dir" --target cmake_check_build_system >/dev/null ||
                die "cmake could not bring $dir up to date"
        fi
    fi
    say "building ${*:-everything} in $dir"
    cmake --build "$dir" -j "$JOBS" "${targets[@]}" || die "the build in $dir failed"
}

# prepare_workspace BUILD_DIR WORKSPACE: puts the program's data files from
# the build into WORKSPACE, refreshed on every run. The demo volume goes in only
# when WORKSPACE is new, so the user's INPUT.HOL and OUTPUT.HOL are never touched.
prepare_workspace() {
    local data=$1/data workspace=$2 is_new=0 f
    [[ -d $workspace ]] || is_new=1
    local wanted=("${DATA_FILES[@]}") missing=()
    ((is_new)) && wanted+=("$DEMO_VOLUME")
    for f in "${wanted[@]}"; do
        [[ -f $data/$f ]] || missing+=("$f")
    done
    ((${#missing[@]} == 0)) ||
        die "missing from the build's data folder $data/: ${missing[*]} (the build's mirvo_data_files target writes them)"
    mkdir -p "$workspace" || die "cannot create $workspace"
    for f in "${DATA_FILES[@]}"; do
        cp -f "$data/$f" "$workspace/$f" || die "cannot copy $f into $workspace"
    done
    if ((is_new)); then
        cp "$data/$DEMO_VOLUME" "$workspace/$DEMO_VOLUME" || die "cannot copy the demo $DEMO_VOLUME"
        say "created $workspace with the data files and the demo $DEMO_VOLUME"
    else
        say "refreshed the data files in $workspace"
    fi
}
