#!/usr/bin/env bash
# Fails when a file under src/ includes a header of a layer above its own, or, given a build
# folder, when a layer's library needs a symbol that only a library above it defines.
#
# Each layer lists the layers it may include (its own always). A known break of the rules is an
# exception below: the including file, the included header and why it is still there. Strike an
# exception off when the reason is gone; a new break fails until it is fixed or listed.
# Usage: check_layers.sh [SOURCE_DIR [BUILD_DIR]]
set -euo pipefail
build_dir=${2:+$(cd "$2" && pwd)}
cd "${1:-$(dirname "$0")/..}"

# The layer a path under src/ belongs to: the longest folder prefix that is a layer.
layer_of() {
    case "$1" in
    base/*) echo base ;;
    engine/client/*) echo engine/client ;;
    engine/server/*) echo engine/server ;;
    engine/*) echo engine ;;
    game/client/components/*) echo components ;;
    game/client/*) echo game/client ;;
    game/editor/*) echo editor ;;
    game/server/*) echo game/server ;;
    game/*) echo game ;;
    services/*) echo services ;;
    */*) echo unknown ;;
    *) echo program ;;   # a program's main() at the top of src/ hands each engine its tables
    esac
}

# What each layer may include besides itself. The editor is a client of the game client's UI
# toolkit and map rendering, and of nothing else there.
allowed() {
    case "$1" in
    base) echo "" ;;
    engine) echo "base" ;;
    engine/client | engine/server) echo "base engine" ;;
    game) echo "base engine" ;;
    game/client) echo "base engine engine/client game" ;;
    components) echo "base engine engine/client game game/client" ;;
    editor) echo "base engine engine/client game game/client/ui.h game/client/render.h" ;;
    game/server) echo "base engine engine/server game" ;;
    services) echo "base engine" ;;
    program) echo "base engine engine/client engine/server game game/client components editor game/server services" ;;
    esac
}

# including file | included header | why it is allowed for now
exceptions="
game/client/gameclient.cpp|game/client/components/*|the game client builds its component list; it moves into the components layer
game/editor/editor.cpp|game/client/components/console.h|the editor shows the game client's local console over its frame; it moves behind a table the editor is handed
game/editor/editor.cpp|game/client/gameclient.h|the same: the editor finds that console through the game client
"

is_exception() {
    local file=$1 header=$2 line pattern_file pattern_header
    while IFS='|' read -r pattern_file pattern_header _; do
        [ -n "$pattern_file" ] || continue
        # Unquoted on the right of == so that a '*' in the table matches.
        # shellcheck disable=SC2053
        [[ $file == $pattern_file && $header == $pattern_header ]] && return 0
    done <<<"$exceptions"
    return 1
}

may_include() {
    local own=$1 header=$2 target entry
    target=$(layer_of "$header")
    [ "$target" = "$own" ] && return 0
    for entry in $(allowed "$own"); do
        [ "$entry" = "$target" ] && return 0
        [ "$entry" = "$header" ] && return 0
    done
    return 1
}

check_includes() {
    local failures=0 file own header
    while IFS= read -r file; do
        own=$(layer_of "${file#src/}")
        if [ "$own" = unknown ]; then
            echo "$file: in no layer (add its folder to scripts/check_layers.sh)"
            failures=$((failures + 1))
            continue
        fi
        while IFS= read -r header; do
            [ -f "src/$header" ] || continue   # a system header or one outside src/
            may_include "$own" "$header" && continue
            is_exception "${file#src/}" "$header" && continue
            echo "$file: includes $header ($(layer_of "$header")), above $own"
            failures=$((failures + 1))
        done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
    done < <(find src -name '*.cpp' -o -name '*.h' | sort)
    return $((failures > 0))
}

# The layer each library holds. A library may use what its own layers and the layers they may
# include define; the game client's library holds its components too, and the editor uses its UI
# toolkit and map rendering, so for symbols the editor may use all of game/client.
libraries="
pindrel_base|base
pindrel_engine|engine
pindrel_image|engine/client
pindrel_engine_client|engine/client
pindrel_server_engine|engine/server
pindrel_game|game
pindrel_content|game/client
pindrel_game_client|game/client components
pindrel_editor|editor
pindrel_game_server|game/server
pindrel_services|services
"

may_link() {
    local own_layers=$1 target_layers=$2 own target entry
    for own in $own_layers; do
        for target in $target_layers; do
            [ "$target" = "$own" ] && return 0
            for entry in $(allowed "$own"); do
                [ "$entry" = "$target" ] && return 0
                [ "$own" = editor ] && [ "$target" = game/client ] && return 0
            done
        done
    done
    return 1
}

# Strong definitions only: an inline function is a weak symbol in every library that uses it.
defined_symbols() { nm -g --defined-only "$1" 2>/dev/null | awk 'NF == 3 && $2 ~ /^[TDBR]$/ {print $3}' | sort -u; }
needed_symbols() {
    comm -23 <(nm -g --undefined-only "$1" 2>/dev/null | awk '{print $NF}' | sort -u) <(defined_symbols "$1")
}

check_links() {
    local failures=0 lib layers other other_layers found scratch
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' RETURN
    while IFS='|' read -r lib layers; do
        [ -n "$lib" ] && [ -f "$build_dir/lib$lib.a" ] || continue
        defined_symbols "$build_dir/lib$lib.a" >"$scratch/$lib.defined"
        needed_symbols "$build_dir/lib$lib.a" >"$scratch/$lib.needed"
    done <<<"$libraries"
    while IFS='|' read -r lib layers; do
        [ -n "$lib" ] && [ -f "$scratch/$lib.needed" ] || continue
        while IFS='|' read -r other other_layers; do
            [ -n "$other" ] && [ "$other" != "$lib" ] && [ -f "$scratch/$other.defined" ] || continue
            may_link "$layers" "$other_layers" && continue
            found=$(comm -12 "$scratch/$lib.needed" "$scratch/$other.defined" | c++filt | head -5)
            [ -n "$found" ] || continue
            echo "$lib ($layers) needs from $other ($other_layers), above it:"
            echo "$found" | sed 's/^/    /'
            failures=$((failures + 1))
        done <<<"$libraries"
    done <<<"$libraries"
    return $((failures > 0))
}

status=0
check_includes || status=1
[ $status -eq 0 ] && echo "layers: every include points down"
if [ -n "$build_dir" ]; then
    if [ ! -f "$build_dir/libpindrel_base.a" ]; then
        echo "no libraries in $build_dir to check"
        status=1
    elif check_links; then
        echo "layers: every library links with the ones below it"
    else
        status=1
    fi
fi
exit $status
