# shellcheck shell=bash
# Helpers of the release tests, sourced after tests/e2e/lib.sh. CTest passes:
#   SOURCE_DIR   the checkout          CMAKE       the cmake program
#   GENERATOR    CMake's generator     VERSION     the project version
#   OBJDUMP      the MinGW objdump

# release_build SOURCE BUILD [CMAKE_ARGUMENTS...]: configures the Windows release build of the
# checkout SOURCE in BUILD, without tests, and builds portcheck.exe; its output goes to
# BUILD.log. Fails the test and returns 1 when either step fails.
release_build() {
    local source=$1 build=$2
    shift 2
    if ! "$CMAKE" -S "$source" -B "$build" -G "$GENERATOR" \
        -DCMAKE_TOOLCHAIN_FILE="$source/cmake/mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DPORTCHECK_BUILD_TESTS=OFF -DPORTCHECK_WARNINGS_AS_ERRORS=ON \
        "$@" >"$build.log" 2>&1 ||
        ! "$CMAKE" --build "$build" -j 4 --target "${RELEASE_TARGET:-portcheck}" >>"$build.log" 2>&1; then
        fail "the release build in $build failed:"
        tail -n 30 "$build.log" >&2
        return 1
    fi
}

# release_exe BUILD: the executable a release build made.
release_exe() {
    printf '%s/src/app/portcheck.exe' "$1"
}

# pe_u32 FILE OFFSET: the little-endian 32-bit number at OFFSET in FILE.
pe_u32() {
    od -An -tu4 -j "$2" -N 4 "$1" | tr -d ' '
}
