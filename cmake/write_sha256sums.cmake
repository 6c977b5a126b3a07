# Run by CPack once the package is made, before it is copied out of its staging folder: writes
# SHA256SUMS into the folder the package goes to, in sha256sum's format ("digest, two blanks,
# file name"), so that `sha256sum -c SHA256SUMS` checks the download.
set(portcheck_sums "")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    file(SHA256 "${package}" digest)
    get_filename_component(name "${package}" NAME)
    string(APPEND portcheck_sums "${digest}  ${name}\n")
endforeach()
file(WRITE "${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS" "${portcheck_sums}")
