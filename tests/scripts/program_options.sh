#!/usr/bin/env bash
# Every program answers --help (usage on standard output, status 0) and --version (the version
# and the network version, status 0), and refuses an unknown option with the usage on standard
# error and status 2; programs that take "-d DIR" refuse a "-d" without its directory the same way.
set -u
build_dir=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

# program, takes engine arguments (1/0)
table="pindrel 1
pindrel-server 1
pindrel-master 0
pindrel-version 0
pindrel-map 0
pindrel-assets 0
pindrel-font 0
pindrel-load 0"

while read -r program engine; do
    binary="$build_dir/$program"
    if [ ! -x "$binary" ]; then
        fail "$program is missing"
        continue
    fi
    run() {
        (cd "$work" && env -u DISPLAY XDG_DATA_HOME="$work/home" PINDREL_NULL_GFX=1 timeout -s KILL 20 \
            "$binary" "$@") >"$work/out" 2>"$work/err"
    }
    run --help
    status=$?
    [ $status -eq 0 ] || fail "$program --help exited with $status"
    grep -q "^Usage: $program " "$work/out" || fail "$program --help: no usage on standard output"
    [ -s "$work/err" ] && fail "$program --help wrote to standard error"

    run --version
    status=$?
    [ $status -eq 0 ] || fail "$program --version exited with $status"
    grep -qx "$program 0.5.1" "$work/out" || fail "$program --version: $(head -1 "$work/out")"
    grep -q "0.5 b67d1f1a1eea234e" "$work/out" || fail "$program --version: no network version"

    for bad in --no-such-option --help=x; do
        run $bad
        status=$?
        [ $status -eq 2 ] || fail "$program $bad exited with $status"
        grep -q "^Usage: $program " "$work/err" || fail "$program $bad: no usage on standard error"
        [ -s "$work/out" ] && fail "$program $bad wrote to standard output"
    done
    if [ "$engine" = 1 ]; then
        run -d
        status=$?
        [ $status -eq 2 ] || fail "$program -d without a directory exited with $status"
    fi
    # Nothing started: no user directory was made.
    [ -e "$work/home" ] && fail "$program created its user directory while only answering options"
    rm -rf "$work/home"
done <<<"$table"
exit $failed
