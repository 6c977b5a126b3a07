# Built-in settings of the program. The defaults point every group at loopback, so that a build
# from a clean checkout never probes an outside host; a release for the service's real hosts sets
# them on the configure line. Values are passed through as text, unchecked.
set(PORTCHECK_VOSNA_HOST_NEW_ADDRESS "127.0.0.1" CACHE STRING "Host of the VosnaHostNew group (and of command-line ports)")
set(PORTCHECK_VOSNA_HOST_ALT_ADDRESS "127.0.0.2" CACHE STRING "Host of the VosnaHostAlt group")
set(PORTCHECK_MERB_SERVER_ADDRESS "127.0.0.3" CACHE STRING "Host of the merbServerIP group")
set(PORTCHECK_WEB_ADDRESS "www.example.com" CACHE STRING "Web address shown in the banner")
set(PORTCHECK_HOTLINE_NUMBER "+00 000 000000" CACHE STRING "Support hotline shown in the banner and advisories")
set(PORTCHECK_COMPANY_NAME "quirn AG" CACHE STRING "Maker named in the version information of portcheck.exe")

# Release signing of portcheck.exe: a PKCS#12 file (certificate and key) turns it on. Its password
# is read from the environment variable PORTCHECK_SIGNING_PASSWORD while building, never here.
set(PORTCHECK_SIGNING_CERTIFICATE "" CACHE FILEPATH "PKCS#12 file to sign portcheck.exe with (empty: unsigned)")
set(PORTCHECK_SIGNING_TIMESTAMP_URL "" CACHE STRING "RFC 3161 time-stamp server for the signature (optional)")
