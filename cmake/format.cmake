# `cmake --build <dir> --target format-check` fails when a source is not clang-formatted.
find_program(CLANG_FORMAT clang-format)
if(CLANG_FORMAT)
    file(GLOB_RECURSE portcheck_format_sources CONFIGURE_DEPENDS
        ${PROJECT_SOURCE_DIR}/src/*.cpp ${PROJECT_SOURCE_DIR}/src/*.h
        ${PROJECT_SOURCE_DIR}/tests/*.cpp ${PROJECT_SOURCE_DIR}/tests/*.h
        ${PROJECT_SOURCE_DIR}/bench/*.cpp)
    add_custom_target(format-check
        COMMAND ${CLANG_FORMAT} --dry-run --Werror ${portcheck_format_sources}
        COMMENT "Checking source formatting")
    add_custom_target(format
        COMMAND ${CLANG_FORMAT} -i ${portcheck_format_sources}
        COMMENT "Formatting sources")
endif()
