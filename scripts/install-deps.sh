#!/usr/bin/env bash
# Installs every package the build, the tests and the tools need on Debian 12.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends \
    cmake make g++ gcc pkg-config ca-certificates \
    googletest libgtest-dev \
    libcurl4-openssl-dev \
    g++-multilib gcc-multilib libc6-dev-i386 \
    libcurl4-openssl-dev:i386 \
    python3 python3-pyftpdlib \
    clang libclang-rt-14-dev
