// The checks that every platform's resolver step makes before it calls the system resolver.
#pragma once

#include <string_view>

namespace portcheck {

/// Winsock's code for a service text the resolver cannot use (WSATYPE_NOT_FOUND).
inline constexpr int kServiceNotFound = 10109;

/// Winsock's code for a host that cannot be found (WSAHOST_NOT_FOUND).
inline constexpr int kHostNotFound = 11001;

/// True for a text made only of decimal digits whose value is above 65535. The system resolvers
/// (glibc, and Wine through it) would wrap such a number and test another port.
bool isNumericPortOutOfRange(std::string_view port);

/// The Winsock code with which a host and port text are refused before the system resolver
/// sees them, or 0. Besides a port out of range, a text with an embedded NUL is refused: the
/// C resolver would see only the part before it, and so test another host or port.
int refusedBeforeResolving(std::string_view host, std::string_view port);

}  // namespace portcheck
