# Built-in settings of the program. The groups' host settings come from the catalogue
# (cmake/catalogue.cmake), whose defaults point every group at loopback, so that a build from a
# clean checkout never probes an outside host; a release for the service's real hosts sets them
# on the configure line. Values are passed through as text, unchecked, except that a host must
# not be an IPv6 address.
set(PORTCHECK_WEB_ADDRESS "www.example.com" CACHE STRING "Web address shown in the banner")
set(PORTCHECK_HOTLINE_NUMBER "+00 000 000000" CACHE STRING "Support hotline shown in the banner and advisories")
set(PORTCHECK_COMPANY_NAME "quirn AG" CACHE STRING "Maker named in the version information of portcheck.exe")
