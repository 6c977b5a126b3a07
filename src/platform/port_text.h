// The checks that every platform's resolver step makes before it calls the system resolver.
#pragma once

#include <string_view>

namespace portcheck {

/// True for a text that the system resolver reads as a number outside 0 to 65535. glibc (and
/// Wine, which calls it) reads a service text as strtoul does, leading blanks and a sign
/// included, and then wraps the value to 16 bits: it would test another port than the one the
/// report names.
bool isNumericPortOutOfRange(std::string_view port);

/// The Winsock code with which a host and port text are refused before the system resolver
/// sees them, or 0. Besides a port out of range, a text with an embedded NUL is refused: the
/// C resolver would see only the part before it, and so test another host or port.
int refusedBeforeResolving(std::string_view host, std::string_view port);

}  // namespace portcheck
