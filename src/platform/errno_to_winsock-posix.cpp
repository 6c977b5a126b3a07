#include "platform/errno_to_winsock.h"

#include <cerrno>
#include <iterator>

#include <netdb.h>

#include "platform/winsock_codes.h"

namespace portcheck {
namespace {

struct CodePair {
    int posix;
    int winsock;
};

// errno values and their Winsock twins, a few pairs a line. Some of Winsock's codes have more
// than one errno (ENFILE and EMFILE, ENOMEM and ENOBUFS, EINPROGRESS and EWOULDBLOCK).
// clang-format off
constexpr CodePair kErrnoCodes[] = {
    {EINTR, kWsaeIntr}, {EBADF, kWsaeBadf}, {EACCES, kWsaeAcces}, {EPERM, kWsaeAcces},
    {EFAULT, kWsaeFault}, {EINVAL, kWsaeInval}, {EMFILE, kWsaeMfile}, {ENFILE, kWsaeMfile},
    {EWOULDBLOCK, kWsaeWouldBlock}, {EAGAIN, kWsaeWouldBlock}, {EINPROGRESS, kWsaeWouldBlock},
    {EALREADY, kWsaeAlready}, {ENOTSOCK, kWsaeNotSock}, {EPROTOTYPE, kWsaeProtoType},
    {ENOPROTOOPT, kWsaeNoProtoOpt}, {EPROTONOSUPPORT, kWsaeProtoNoSupport},
    {ESOCKTNOSUPPORT, kWsaeSocktNoSupport}, {EOPNOTSUPP, kWsaeOpNotSupp},
    {EAFNOSUPPORT, kWsaeAfNoSupport}, {EPFNOSUPPORT, kWsaeAfNoSupport},
    {EADDRINUSE, kWsaeAddrInUse}, {EADDRNOTAVAIL, kWsaeAddrNotAvail}, {ENETDOWN, kWsaeNetDown},
    {ENETUNREACH, kWsaeNetUnreach}, {ENETRESET, kWsaeNetReset}, {ECONNABORTED, kWsaeConnAborted},
    {ECONNRESET, kWsaeConnReset}, {ENOBUFS, kWsaeNoBufs}, {ENOMEM, kWsaeNoBufs},
    {EISCONN, kWsaeIsConn}, {ETIMEDOUT, kWsaeTimedOut}, {ECONNREFUSED, kWsaeConnRefused},
    {EHOSTDOWN, kWsaeHostDown}, {EHOSTUNREACH, kWsaeHostUnreach},
};

// getaddrinfo's results and Winsock's resolver codes (EAI_SYSTEM apart).
constexpr CodePair kResolverCodes[] = {
    {EAI_NONAME, kWsaHostNotFound}, {EAI_AGAIN, kWsaTryAgain}, {EAI_FAIL, kWsaNoRecovery},
    {EAI_NODATA, kWsaNoData}, {EAI_ADDRFAMILY, kWsaNoData}, {EAI_SERVICE, kWsaTypeNotFound},
    {EAI_FAMILY, kWsaeAfNoSupport}, {EAI_SOCKTYPE, kWsaeSocktNoSupport},
    {EAI_BADFLAGS, kWsaeInval}, {EAI_MEMORY, kWsaNotEnoughMemory},
};
// clang-format on

template <std::size_t N>
int twinOf(const CodePair (&pairs)[N], int code) {
    for (const CodePair& pair : pairs) {
        if (pair.posix == code) return pair.winsock;
    }
    return code;
}

}  // namespace

int winsockCodeFromErrno(int error) {
    return twinOf(kErrnoCodes, error);
}

int winsockCodeFromResolver(int result, int savedErrno) {
    return result == EAI_SYSTEM ? winsockCodeFromErrno(savedErrno) : twinOf(kResolverCodes, result);
}

}  // namespace portcheck
