# Release signing of portcheck.exe and of the PowerShell script in the package (Authenticode,
# through cmake/sign-executable.sh and osslsigncode). The key is either a PKCS#12 file or a key in
# a PKCS#11 token: since June 2023 a publicly trusted code-signing key lives in a hardware module
# or a cloud HSM, never in a file. The file's password (PORTCHECK_SIGNING_PASSWORD) and the
# token's PIN (PORTCHECK_SIGNING_PIN) are read from the environment while building, never here.
set(PORTCHECK_SIGNING_CERTIFICATE "" CACHE FILEPATH
    "PKCS#12 file to sign the release with (empty: unsigned, or a token's key)")
set(PORTCHECK_SIGNING_PKCS11_MODULE "" CACHE FILEPATH
    "PKCS#11 library of the token that holds the signing key")
set(PORTCHECK_SIGNING_PKCS11_KEY "" CACHE STRING "PKCS#11 URI of the signing key in the token")
set(PORTCHECK_SIGNING_PKCS11_CERTIFICATE "" CACHE STRING
    "The signing certificate: its PKCS#11 URI in the token, or a PEM file with its chain")
set(PORTCHECK_SIGNING_TIMESTAMP_URL "" CACHE STRING
    "RFC 3161 time-stamp server for the signatures (optional)")

set(portcheck_signing OFF)
if(PORTCHECK_SIGNING_CERTIFICATE AND PORTCHECK_SIGNING_PKCS11_KEY)
    message(FATAL_ERROR "Sign with a PKCS#12 file or with a token's key, not both")
elseif(PORTCHECK_SIGNING_PKCS11_KEY)
    if(NOT PORTCHECK_SIGNING_PKCS11_MODULE OR NOT PORTCHECK_SIGNING_PKCS11_CERTIFICATE)
        message(FATAL_ERROR "A token's key needs PORTCHECK_SIGNING_PKCS11_MODULE and "
            "PORTCHECK_SIGNING_PKCS11_CERTIFICATE")
    endif()
    # A PKCS#11 URI separates its attributes with ";", which would split a CMake list: in the
    # command it is $<SEMICOLON>.
    string(REPLACE ";" "$<SEMICOLON>" portcheck_signing_key "${PORTCHECK_SIGNING_PKCS11_KEY}")
    string(REPLACE ";" "$<SEMICOLON>" portcheck_signing_certificate
        "${PORTCHECK_SIGNING_PKCS11_CERTIFICATE}")
    set(portcheck_signing_token
        "${PORTCHECK_SIGNING_PKCS11_MODULE}" "${portcheck_signing_certificate}")
    set(portcheck_signing ON)
elseif(PORTCHECK_SIGNING_CERTIFICATE)
    set(portcheck_signing_key "${PORTCHECK_SIGNING_CERTIFICATE}")
    set(portcheck_signing_token "")
    set(portcheck_signing ON)
endif()

if(NOT WIN32)
    set(portcheck_signing OFF)  # only the Windows build makes what Authenticode signs
endif()
if(portcheck_signing)
    find_program(PORTCHECK_OSSLSIGNCODE osslsigncode REQUIRED)
    # Scripts are signed from osslsigncode 2.8 on; Debian 12 has 2.5, its backports 2.9
    # (scripts/install-deps.sh takes it from there).
    execute_process(COMMAND ${PORTCHECK_OSSLSIGNCODE} --version
        OUTPUT_VARIABLE portcheck_osslsigncode_version ERROR_QUIET)
    string(REGEX MATCH "osslsigncode ([0-9]+\\.[0-9]+)" _ "${portcheck_osslsigncode_version}")
    if(NOT CMAKE_MATCH_1 OR CMAKE_MATCH_1 VERSION_LESS 2.8)
        message(FATAL_ERROR "${PORTCHECK_OSSLSIGNCODE} is osslsigncode '${CMAKE_MATCH_1}'; "
            "signing the PowerShell script needs 2.8 or later")
    endif()
endif()

# portcheck_sign_command(VARIABLE FILE DESCRIPTION): in VARIABLE, the command that signs FILE in
# place, for add_custom_command's COMMAND.
function(portcheck_sign_command variable file description)
    set(${variable}
        ${PROJECT_SOURCE_DIR}/cmake/sign-executable.sh ${PORTCHECK_OSSLSIGNCODE}
        "${portcheck_signing_key}" ${file} ${description} "${PORTCHECK_SIGNING_TIMESTAMP_URL}"
        ${portcheck_signing_token}
        PARENT_SCOPE)
endfunction()
