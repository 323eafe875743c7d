#!/usr/bin/env bash
# Fails when a file under src/ includes a header of a layer above its own.
#
# Each layer lists the layers it may include (its own always). A known break of the rules is an
# exception below: the including file, the included header and why it is still there. Strike an
# exception off when the reason is gone; a new break fails until it is fixed or listed.
# Further checks (each library linking without the higher ones) are added as functions run from
# the bottom of this file.
set -euo pipefail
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
    *) echo unknown ;;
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
    esac
}

# including file | included header | why it is allowed for now
exceptions="
game/client/gameclient.cpp|game/client/components/*|the game client builds its component list; it moves into the components layer
engine/server/server.h|game/protocol.h|the server engine sends the game's message ids; they move behind the game server's export table
engine/server/server.cpp|game/collision.h|the server engine loads the collision map; map loading moves into the game server
engine/server/server.cpp|game/server/gameworld.h|the server engine calls the game's tick directly until the game server has an export table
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

status=0
check_includes || status=1
[ $status -eq 0 ] && echo "layers: every include points down"
exit $status
