#include "platform/errno_to_winsock.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <netdb.h>

namespace portcheck {
namespace {

// Winsock's numbers written out, not taken from winsock_codes.h, so that a wrong constant there
// shows too.
TEST(WinsockCodeFromErrno, EveryErrnoWithATwinGivesWinsocksNumber) {
    const struct {
        int error;
        int winsock;
    } cases[] = {
        {EINTR, 10004},
        {EBADF, 10009},
        {EACCES, 10013},
        {EPERM, 10013},
        {EFAULT, 10014},
        {EINVAL, 10022},
        {EMFILE, 10024},
        {ENFILE, 10024},
        {EAGAIN, 10035},
        {EWOULDBLOCK, 10035},
        {EINPROGRESS, 10035},
        {EALREADY, 10037},
        {ENOTSOCK, 10038},
        {EPROTOTYPE, 10041},
        {ENOPROTOOPT, 10042},
        {EPROTONOSUPPORT, 10043},
        {ESOCKTNOSUPPORT, 10044},
        {EOPNOTSUPP, 10045},
        {EAFNOSUPPORT, 10047},
        {EPFNOSUPPORT, 10047},
        {EADDRINUSE, 10048},
        {EADDRNOTAVAIL, 10049},
        {ENETDOWN, 10050},
        {ENETUNREACH, 10051},
        {ENETRESET, 10052},
        {ECONNABORTED, 10053},
        {ECONNRESET, 10054},
        {ENOBUFS, 10055},
        {ENOMEM, 10055},
        {EISCONN, 10056},
        {ETIMEDOUT, 10060},
        {ECONNREFUSED, 10061},
        {EHOSTDOWN, 10064},
        {EHOSTUNREACH, 10065},
        // Without a twin, the value itself.
        {0, 0},
        {ENOENT, ENOENT},
        {EPIPE, EPIPE},
    };
    for (const auto& c : cases) EXPECT_EQ(winsockCodeFromErrno(c.error), c.winsock) << c.error;
}

TEST(WinsockCodeFromResolver, EveryResultGivesWinsocksNumber) {
    const struct {
        int result;
        int savedErrno;
        int winsock;
    } cases[] = {
        {EAI_NONAME, 0, 11001},
        {EAI_AGAIN, 0, 11002},
        {EAI_FAIL, 0, 11003},
        {EAI_SERVICE, 0, 10109},
        {EAI_FAMILY, 0, 10047},
        {EAI_SOCKTYPE, 0, 10044},
        {EAI_BADFLAGS, 0, 10022},
        {EAI_MEMORY, 0, 8},
        // A system error is the errno's number; an unknown result is kept as it is.
        {EAI_SYSTEM, EMFILE, 10024},
        {EAI_SYSTEM, ENOENT, ENOENT},
        {12345, 0, 12345},
#ifdef EAI_NODATA
        {EAI_NODATA, 0, 11004},
#endif
#ifdef EAI_ADDRFAMILY
        {EAI_ADDRFAMILY, 0, 11004},
#endif
    };
    for (const auto& c : cases) {
        EXPECT_EQ(winsockCodeFromResolver(c.result, c.savedErrno), c.winsock) << c.result;
    }
}

}  // namespace
}  // namespace portcheck
