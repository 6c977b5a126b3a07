# Flags shared by every target, carried by two INTERFACE targets.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

option(PORTCHECK_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)
set(PORTCHECK_SANITIZE "" CACHE STRING "Sanitizers to build with: empty, address,undefined or thread")

# GCC and clang share their flags; Visual Studio's compiler has flags of its own.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    set(portcheck_gnu_flags ON)
else()
    set(portcheck_gnu_flags OFF)
endif()

add_library(portcheck_warnings INTERFACE)
if(portcheck_gnu_flags)
    target_compile_options(portcheck_warnings INTERFACE
        -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast
        -Wnon-virtual-dtor -Woverloaded-virtual)
    if(PORTCHECK_WARNINGS_AS_ERRORS)
        target_compile_options(portcheck_warnings INTERFACE -Werror)
    endif()
elseif(MSVC)
    target_compile_options(portcheck_warnings INTERFACE /W4 $<$<BOOL:${PORTCHECK_WARNINGS_AS_ERRORS}>:/WX>)
endif()

add_library(portcheck_settings INTERFACE)
# Debug builds have the standard library check its preconditions (bounds, empty containers).
target_compile_definitions(portcheck_settings INTERFACE $<$<CONFIG:Debug>:_GLIBCXX_ASSERTIONS>)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Debian 12's valgrind cannot read some of the DWARF 5 forms that clang writes by default.
    target_compile_options(portcheck_settings INTERFACE $<$<CONFIG:Debug,RelWithDebInfo>:-gdwarf-4>)
endif()
if(PORTCHECK_SANITIZE AND portcheck_gnu_flags)
    target_compile_options(portcheck_settings INTERFACE
        -fsanitize=${PORTCHECK_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    target_link_options(portcheck_settings INTERFACE -fsanitize=${PORTCHECK_SANITIZE})
    if(PORTCHECK_SANITIZE MATCHES "undefined")
        # UndefinedBehaviorSanitizer's vptr check tests memory by writing it to a pipe: while
        # every descriptor is taken, as the descriptor-limit tests make them, the pipe fails and
        # each virtual call there reads as one on an object of another type.
        target_compile_options(portcheck_settings INTERFACE -fno-sanitize=vptr)
        target_link_options(portcheck_settings INTERFACE -fno-sanitize=vptr)
    endif()
endif()
if(WIN32 AND portcheck_gnu_flags)
    # portcheck.exe must run on its own: no MinGW runtime DLLs beside it.
    target_link_options(portcheck_settings INTERFACE -static -static-libgcc -static-libstdc++)
    # Reproducible: no link time stamp, and no folder of the checkout or the build in the
    # executable (the build folder is the later map, as it may lie inside the checkout).
    target_link_options(portcheck_settings INTERFACE -Wl,--no-insert-timestamp)
    target_compile_options(portcheck_settings INTERFACE
        -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
        -ffile-prefix-map=${PROJECT_BINARY_DIR}/=)
endif()

if(WIN32)
    target_compile_definitions(portcheck_settings INTERFACE WIN32_LEAN_AND_MEAN NOMINMAX
        _WIN32_WINNT=0x0601)
endif()

if(CMAKE_CROSSCOMPILING AND WIN32)
    # Cross-built programs run under Wine, every one in the build's own prefix; Debian's 64-bit
    # Wine loader is not on PATH.
    set(PORTCHECK_WINE_PREFIX "${CMAKE_BINARY_DIR}/wineprefix")
    set(CMAKE_CROSSCOMPILING_EMULATOR
        "${PROJECT_SOURCE_DIR}/tests/support/wine-run.sh;${PORTCHECK_WINE_PREFIX}")
endif()
