#!/usr/bin/env bash
# scripts/install-deps.sh installs only what is missing. With every package
# installed it does nothing: it needs no root and calls neither sudo nor
# apt-get, nor changes the architectures. With one package missing it
# updates the lists and installs that one alone. It runs as an ordinary
# user (nobody, when the test runs as root), with fake sudo, apt-get and
# dpkg first on PATH that record their calls; dpkg lets its questions
# through, and dpkg-query is the system's own (or, for the second road, a
# fake that has lost one package).
#
# Exit status 77 (skipped) when this machine really lacks some package, so
# that the first road cannot be tried.
set -euo pipefail

SCRIPT="$(cd "$(dirname "$0")/../.." && pwd)/scripts/install-deps.sh"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/qor-deps.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
chmod 755 "$WORK"
mkdir "$WORK/bin"
cp "$SCRIPT" "$WORK/install-deps.sh"
chmod 644 "$WORK/install-deps.sh"
LOG="$WORK/calls.log"

# fake NAME BODY: a program NAME that records its call, then runs BODY.
fake() {
    {
        echo '#!/bin/sh'
        echo "printf '%s\\n' \"$1 \$*\" >>'$LOG'"
        echo "$2"
    } >"$WORK/bin/$1"
    chmod 755 "$WORK/bin/$1"
}

# Runs the install script as an ordinary user; its output goes to out.txt.
run_script() {
    : >"$LOG"
    chmod 666 "$LOG"
    local as=()
    if [ "$(id -u)" -eq 0 ]; then
        as=(setpriv --reuid="$(id -u nobody)" --regid="$(id -g nobody)" --clear-groups)
    fi
    local rc=0
    "${as[@]}" env -i PATH="$WORK/bin:/usr/sbin:/usr/bin:/sbin:/bin" HOME=/nonexistent \
        bash "$WORK/install-deps.sh" >"$WORK/out.txt" 2>&1 || rc=$?
    return "$rc"
}

fail() {
    echo "FAIL: $*"
    echo "--- its output:"
    cat "$WORK/out.txt"
    echo "--- calls of the fakes:"
    cat "$LOG"
    exit 1
}

# --- everything installed: nothing happens.
fake sudo 'echo "sudo must not run" >&2; exit 100'
fake apt-get 'echo "apt-get must not run" >&2; exit 100'
fake apt 'echo "apt must not run" >&2; exit 100'
fake dpkg 'case "$1" in --print-architecture|--print-foreign-architectures) exec /usr/bin/dpkg "$@" ;; esac
echo "dpkg $* must not run" >&2; exit 100'
rc=0
run_script || rc=$?
# The calls beyond dpkg's questions.
calls() { grep -v -e '^dpkg --print-' -e '^dpkg-query ' "$LOG" || true; }
if [ "$rc" -ne 0 ] || [ -n "$(calls)" ]; then
    # Only a package that this machine really lacks excuses a call.
    wanted="$(sed -n 's/^install-deps: installing //p' "$WORK/out.txt")"
    lacking=""
    for package in $wanted; do
        if ! dpkg-query -W -f='${db:Status-Status}\n' "$package" 2>/dev/null | grep -qx installed; then
            lacking="$lacking $package"
        fi
    done
    if ! /usr/bin/dpkg --print-foreign-architectures | grep -qx i386; then lacking="$lacking (the i386 architecture)"; fi
    if [ -n "$lacking" ]; then
        echo "SKIP: this machine lacks$lacking"
        exit 77
    fi
    fail "with every package installed it exited $rc or called a fake"
fi
grep -q "every package is installed" "$WORK/out.txt" || fail "it did not say that nothing is missing"

# --- one package missing: update, then install that one alone, by sudo.
fake sudo 'exec "$@"'
fake apt-get 'exit 0'
fake dpkg-query 'for a in "$@"; do last="$a"; done
if [ "$last" = python3-pyftpdlib ]; then echo "dpkg-query: no packages found matching $last" >&2; exit 1; fi
exec /usr/bin/dpkg-query "$@"'
run_script || fail "with one package missing it exited $?"
expected="$(printf '%s\n' "sudo apt-get update" "apt-get update" \
    "sudo apt-get install -y --no-install-recommends python3-pyftpdlib" \
    "apt-get install -y --no-install-recommends python3-pyftpdlib")"
[ "$(calls)" = "$expected" ] || fail "with one package missing it did not update and install that one"
echo "PASS"
