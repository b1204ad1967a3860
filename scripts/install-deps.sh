#!/usr/bin/env bash
# Installs every package the build, the tests and the tools need on Debian 12.
# Only what is missing: when every package is installed (both architectures
# where the list names an ":i386" one) and the i386 architecture is added,
# it does nothing, needing neither root, sudo nor the network. Otherwise it
# adds the architecture when needed, updates the package lists and installs
# the missing packages (as root, or through sudo).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

PACKAGES=(
    cmake make g++ gcc pkg-config ca-certificates
    googletest libgtest-dev
    libcurl4-openssl-dev
    g++-multilib gcc-multilib libc6-dev-i386
    libcurl4-openssl-dev:i386
    python3 python3-pyftpdlib python3-venv
    clang libclang-rt-14-dev
)

NATIVE="$(dpkg --print-architecture)"

# Whether the package is installed: "name:arch" in that architecture, a
# plain name in the machine's own or as an architecture-independent one.
installed() {
    local qualified=0
    case "$1" in *:*) qualified=1 ;; esac
    dpkg-query -W -f='${db:Status-Status} ${Architecture}\n' "$1" 2>/dev/null |
        awk -v native="$NATIVE" -v qualified="$qualified" \
            '$1 == "installed" && (qualified || $2 == native || $2 == "all") { found = 1 } END { exit !found }'
}

HAVE_I386=0
if dpkg --print-foreign-architectures | grep -qx i386; then HAVE_I386=1; fi
MISSING=()
for package in "${PACKAGES[@]}"; do
    if ! installed "$package"; then MISSING+=("$package"); fi
done
if [ "$HAVE_I386" = 1 ] && [ ${#MISSING[@]} -eq 0 ]; then
    echo "install-deps: every package is installed"
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
if [ "$HAVE_I386" = 0 ]; then
    echo "install-deps: adding the i386 architecture"
    $SUDO dpkg --add-architecture i386
fi
echo "install-deps: installing ${MISSING[*]}"
$SUDO apt-get update
if [ ${#MISSING[@]} -gt 0 ]; then
    $SUDO apt-get install -y --no-install-recommends "${MISSING[@]}"
fi
