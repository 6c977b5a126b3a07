# The release package of the Windows build: `cmake --build <dir> --target package` makes
# portcheck-<version>-win64.zip and SHA256SUMS beside it. The zip holds portcheck.exe, README.txt
# for the user and the administrator, the administrator's scripts (collect.cmd,
# merge-reports.cmd, Merge-PortcheckReports.ps1, Invoke-Portcheck.ps1) and
# THIRD-PARTY-NOTICES.txt; with signing set up (cmake/signing.cmake), portcheck.exe and the
# PowerShell scripts are signed.
if(NOT WIN32)
    return()
endif()

# Plain ASCII with CR LF line ends, so that Notepad of any Windows version shows it right. The
# catalogue's lines (cmake/catalogue.cmake) are one value, whose own line ends configure_file
# leaves as they are.
string(REPLACE "\n" "\r\n" portcheck_readme_target_lines "${portcheck_readme_targets}")
configure_file(${PROJECT_SOURCE_DIR}/windows/README.txt.in ${PROJECT_BINARY_DIR}/README.txt
    @ONLY NEWLINE_STYLE CRLF)

# The scripts and the notices as they are, with CR LF line ends: cmd reads a batch file with
# LF alone wrongly around its labels, and Notepad of older Windows shows it as one line.
set(portcheck_package_files collect.cmd merge-reports.cmd Merge-PortcheckReports.ps1
    Invoke-Portcheck.ps1 THIRD-PARTY-NOTICES.txt)
foreach(name IN LISTS portcheck_package_files)
    set(source ${PROJECT_SOURCE_DIR}/windows/${name})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    file(READ ${source} text)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${PROJECT_BINARY_DIR}/package/${name} "${text}")
    list(APPEND portcheck_package_paths ${PROJECT_BINARY_DIR}/package/${name})
endforeach()

# The PowerShell scripts signed, so that a machine whose execution policy is AllSigned runs
# them: copies, each signed whenever the unsigned one changes. One signing at a time, the exe's
# first: a token may hold one session at a time (SoftHSM's file store failed one of three
# signings made side by side, now and then).
if(portcheck_signing)
    set(portcheck_signed_before portcheck)
    foreach(script Invoke-Portcheck Merge-PortcheckReports)
        set(unsigned ${PROJECT_BINARY_DIR}/package/${script}.ps1)
        set(signed ${PROJECT_BINARY_DIR}/signed/${script}.ps1)
        portcheck_sign_command(portcheck_sign ${signed} ${script})
        add_custom_command(OUTPUT ${signed}
            COMMAND ${CMAKE_COMMAND} -E copy ${unsigned} ${signed}
            COMMAND ${portcheck_sign}
            DEPENDS ${unsigned} ${PROJECT_SOURCE_DIR}/cmake/sign-executable.sh
                ${portcheck_signed_before}
            COMMENT "Signing ${script}.ps1"
            VERBATIM)
        set(portcheck_signed_before ${signed})
        list(APPEND portcheck_signed_scripts ${signed})
        list(TRANSFORM portcheck_package_paths REPLACE "^${unsigned}$" "${signed}")
    endforeach()
    add_custom_target(portcheck_signed_script ALL DEPENDS ${portcheck_signed_scripts})
endif()

install(TARGETS portcheck RUNTIME DESTINATION .)
install(FILES ${PROJECT_BINARY_DIR}/README.txt ${portcheck_package_paths} DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME portcheck)
set(CPACK_PACKAGE_VENDOR "${PORTCHECK_COMPANY_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_FILE_NAME "portcheck-${PROJECT_VERSION}-win64")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/write_sha256sums.cmake)
include(CPack)
