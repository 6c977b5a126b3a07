// A check on port texts that every platform's resolver step makes before the system resolver.
#pragma once

#include <string_view>

namespace portcheck {

/// Winsock's code for a service text the resolver cannot use (WSATYPE_NOT_FOUND).
inline constexpr int kServiceNotFound = 10109;

/// True for a text made only of decimal digits whose value is above 65535. The system resolvers
/// (glibc, and Wine through it) would wrap such a number and test another port.
bool isNumericPortOutOfRange(std::string_view port);

}  // namespace portcheck
