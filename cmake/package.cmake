# The release package of the Windows build: `cmake --build <dir> --target package` makes
# portcheck-<version>-win64.zip (portcheck.exe, signed when signing is set up, and README.txt for
# the user and the administrator) and SHA256SUMS beside it.
if(NOT WIN32)
    return()
endif()

# Plain ASCII with CR LF line ends, so that Notepad of any Windows version shows it right.
configure_file(${PROJECT_SOURCE_DIR}/windows/README.txt.in ${PROJECT_BINARY_DIR}/README.txt
    @ONLY NEWLINE_STYLE CRLF)

install(TARGETS portcheck RUNTIME DESTINATION .)
install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME portcheck)
set(CPACK_PACKAGE_VENDOR "${PORTCHECK_COMPANY_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_FILE_NAME "portcheck-${PROJECT_VERSION}-win64")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/write_sha256sums.cmake)
include(CPack)
