#!/bin/bash
# Installs, with apt-get, whatever a fresh Debian 12 machine lacks to build and test portcheck.
# Packages already present are not fetched again, so a second run costs nothing.
set -euo pipefail

packages=(
    cmake make g++ googletest clang-format           # native build and unit tests
    clang clang-tidy shellcheck ninja-build          # clang build, static checks, Ninja
    libclang-rt-14-dev                               # libFuzzer and the sanitizers for clang
    yamllint                                         # the GitHub workflow
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64   # Windows build, run under Wine
    iproute2 nftables util-linux procps              # network namespaces and simulated firewalls
    valgrind tmux gdb                                # memory checks, a real terminal, stacks of a hang
    osslsigncode openssl                             # signing the release, test certificates
)
if [ "${1:-}" = "--build-only" ]; then
    packages=(cmake make g++)
fi

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
        missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
