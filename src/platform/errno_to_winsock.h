// POSIX error and resolver codes turned into the Winsock numbers that the rest of portcheck
// speaks (Winsock numbered its codes 10000 plus the BSD errno value).
#pragma once

namespace portcheck {

/// The Winsock code for an errno value; an errno without a Winsock twin is returned unchanged.
int winsockCodeFromErrno(int error);

/// The Winsock code for a getaddrinfo result (EAI_*); EAI_SYSTEM takes the mapped errno.
int winsockCodeFromResolver(int result, int savedErrno);

}  // namespace portcheck
