# The built-in catalogue and the probes' time-out, each from its one source:
#   src/catalogue/catalogue.txt   the groups: name, host setting, its default, ports
#   src/probe/probe_timeout.txt   the probes' time-out in milliseconds
# From them the build makes
#   - one cache variable per group for its host, with the catalogue's default;
#   - src/catalogue/built_in_table.cpp in the build tree: the C++ table;
#   - src/probe/probe_timeout.h in the build tree: kProbeTimeoutMs;
#   - catalogue.sh in the build tree: the same groups, the hosts as set and the time-out, as
#     bash arrays for the end-to-end tests and the benchmark;
#   - for the unit tests, portcheck_catalogue_text: the catalogue file's text, and
#     portcheck_catalogue_hosts: "SETTING=host" for each group;
#   - for README.txt of the package, portcheck_readme_targets: each group with its host as set
#     and its ports, the ports in lines of at most 78 columns (a group's first line, its name
#     and host, is as long as they make it).
set(portcheck_catalogue_file ${PROJECT_SOURCE_DIR}/src/catalogue/catalogue.txt)
set(portcheck_timeout_file ${PROJECT_SOURCE_DIR}/src/probe/probe_timeout.txt)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${portcheck_catalogue_file} ${portcheck_timeout_file})

# portcheck_check_host(SETTING VALUE): stops the configuration for a host that the report could
# not write as host:port.
function(portcheck_check_host setting value)
    if(value MATCHES ":")
        message(FATAL_ERROR
            "${setting} is \"${value}\", an IPv6 address: the report writes each closed port as "
            "host:port, and a host that holds colons itself cannot be told from its port there. "
            "Give a host name (it may resolve to IPv6 addresses) or an IPv4 address instead.")
    endif()
    if(value STREQUAL "")
        message(FATAL_ERROR "${setting} is empty: give a host name or an IPv4 address.")
    endif()
endfunction()

# A C++ raw string literal of TEXT; the delimiter cannot end early in a host, name or port.
function(portcheck_cxx_text out text)
    if(text MATCHES "\\)portcheck\"" OR text MATCHES "\n")
        message(FATAL_ERROR "catalogue text \"${text}\" cannot be written into the C++ table")
    endif()
    set(${out} "R\"portcheck(${text})portcheck\"" PARENT_SCOPE)
endfunction()

# A bash word of TEXT, in single quotes.
function(portcheck_shell_text out text)
    string(REPLACE "'" "'\\''" text "${text}")
    set(${out} "'${text}'" PARENT_SCOPE)
endfunction()

file(READ ${portcheck_catalogue_file} portcheck_catalogue_text)
file(STRINGS ${portcheck_catalogue_file} portcheck_catalogue_lines)
set(portcheck_cxx_groups "")
set(portcheck_sh_names "")
set(portcheck_sh_settings "")
set(portcheck_sh_hosts "")
set(portcheck_sh_ports "")
set(portcheck_catalogue_hosts "")
set(portcheck_readme_targets "")
set(portcheck_line_number 0)
foreach(line IN LISTS portcheck_catalogue_lines)
    math(EXPR portcheck_line_number "${portcheck_line_number} + 1")
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
        continue()
    endif()
    string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
    list(LENGTH fields field_count)
    if(field_count LESS 3)
        message(FATAL_ERROR "${portcheck_catalogue_file}:${portcheck_line_number}: a group needs "
            "a name, a host setting and its default, then its ports: \"${line}\"")
    endif()
    list(POP_FRONT fields name setting default)
    if(NOT setting MATCHES "^PORTCHECK_[A-Z0-9_]+$")
        message(FATAL_ERROR "${portcheck_catalogue_file}:${portcheck_line_number}: the host "
            "setting \"${setting}\" is not a name of the form PORTCHECK_...")
    endif()
    if(setting IN_LIST portcheck_sh_settings)
        message(FATAL_ERROR "${portcheck_catalogue_file}:${portcheck_line_number}: the host "
            "setting ${setting} is given to two groups")
    endif()
    if(portcheck_sh_names STREQUAL "")
        set(help "Host of the ${name} group (and of command-line ports)")
    else()
        set(help "Host of the ${name} group")
    endif()
    set(${setting} "${default}" CACHE STRING "${help}")
    portcheck_check_host(${setting} "${${setting}}")

    portcheck_cxx_text(cxx_name "${name}")
    portcheck_cxx_text(cxx_host "${${setting}}")
    set(cxx_ports "")
    foreach(port IN LISTS fields)
        portcheck_cxx_text(cxx_port "${port}")
        list(APPEND cxx_ports "${cxx_port}")
    endforeach()
    list(JOIN cxx_ports ", " cxx_ports)
    string(APPEND portcheck_cxx_groups "        {${cxx_name}, ${cxx_host}, {${cxx_ports}}},\n")

    portcheck_shell_text(sh_name "${name}")
    portcheck_shell_text(sh_host "${${setting}}")
    list(JOIN fields " " sh_ports)
    portcheck_shell_text(sh_ports "${sh_ports}")
    string(APPEND portcheck_sh_names " ${sh_name}")
    list(APPEND portcheck_sh_settings ${setting})
    string(APPEND portcheck_sh_hosts " ${sh_host}")
    string(APPEND portcheck_sh_ports " ${sh_ports}")
    string(APPEND portcheck_catalogue_hosts "${setting}=${${setting}}\n")

    string(APPEND portcheck_readme_targets "    ${name}: ${${setting}}\n")
    set(readme_line "        TCP ports")
    foreach(port IN LISTS fields)
        string(LENGTH "${readme_line} ${port}," readme_length)
        if(readme_length GREATER 78)
            string(APPEND portcheck_readme_targets "${readme_line}\n")
            set(readme_line "                 ")
        endif()
        string(APPEND readme_line " ${port},")
    endforeach()
    string(REGEX REPLACE ",$" "" readme_line "${readme_line}")
    string(APPEND portcheck_readme_targets "${readme_line}\n")
endforeach()
string(REGEX REPLACE "\n$" "" portcheck_readme_targets "${portcheck_readme_targets}")
if(portcheck_sh_settings STREQUAL "")
    message(FATAL_ERROR "${portcheck_catalogue_file} lists no group; the first group's host is "
        "where command-line ports go, so the catalogue needs at least one")
endif()

file(STRINGS ${portcheck_timeout_file} portcheck_timeout_lines REGEX "^[ \t]*[^# \t]")
list(TRANSFORM portcheck_timeout_lines STRIP)
if(NOT portcheck_timeout_lines MATCHES "^[1-9][0-9]*$" OR portcheck_timeout_lines GREATER 600000)
    message(FATAL_ERROR "${portcheck_timeout_file}: the time-out is one line of whole "
        "milliseconds, from 1 to 600000, beside the comments; it holds \"${portcheck_timeout_lines}\"")
endif()
set(PORTCHECK_PROBE_TIMEOUT_MS ${portcheck_timeout_lines})

file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/src/probe/probe_timeout.h @ONLY CONTENT [[
// Generated by cmake/catalogue.cmake from src/probe/probe_timeout.txt.
#pragma once

#include <cstdint>

namespace portcheck {

/// The time-out every probe gets, in milliseconds.
inline constexpr std::int32_t kProbeTimeoutMs = @PORTCHECK_PROBE_TIMEOUT_MS@;

}  // namespace portcheck
]])

file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/src/catalogue/built_in_table.cpp @ONLY CONTENT [[
// Generated by cmake/catalogue.cmake from src/catalogue/catalogue.txt and the host settings.
#include "catalogue/built_in_table.h"

namespace portcheck {

std::vector<TargetGroup> builtInTable() {
    return {
@portcheck_cxx_groups@    };
}

}  // namespace portcheck
]])

list(JOIN portcheck_sh_settings " " portcheck_sh_settings_words)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/catalogue.sh @ONLY CONTENT [[
# shellcheck shell=bash disable=SC2034
# Generated by cmake/catalogue.cmake from src/catalogue/catalogue.txt, the host settings and
# src/probe/probe_timeout.txt. Group g is catalogue_names[g] on catalogue_hosts[g] (the value of
# the setting catalogue_settings[g]) with the blank-separated ports catalogue_ports[g].
catalogue_names=(@portcheck_sh_names@)
catalogue_settings=(@portcheck_sh_settings_words@)
catalogue_hosts=(@portcheck_sh_hosts@)
catalogue_ports=(@portcheck_sh_ports@)
probe_timeout_ms=@PORTCHECK_PROBE_TIMEOUT_MS@
]])
