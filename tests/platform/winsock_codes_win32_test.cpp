// Every layer speaks Winsock's own numbers: each of winsock_codes.h's names must be Winsock's.
// Checked where the compiler knows Winsock's names, in the Windows build; a native test sees
// that every code of that header is in this table.
#include "platform/win32.h"
#include "platform/winsock_codes.h"

namespace portcheck {
namespace {

struct SameCode {
    int ours;
    long winsock;
};
constexpr SameCode kWinsockNames[] = {
    {kWsaNotEnoughMemory, WSA_NOT_ENOUGH_MEMORY},
    {kWsaeIntr, WSAEINTR},
    {kWsaeBadf, WSAEBADF},
    {kWsaeAcces, WSAEACCES},
    {kWsaeFault, WSAEFAULT},
    {kWsaeInval, WSAEINVAL},
    {kWsaeMfile, WSAEMFILE},
    {kWsaeWouldBlock, WSAEWOULDBLOCK},
    {kWsaeAlready, WSAEALREADY},
    {kWsaeNotSock, WSAENOTSOCK},
    {kWsaeProtoType, WSAEPROTOTYPE},
    {kWsaeNoProtoOpt, WSAENOPROTOOPT},
    {kWsaeProtoNoSupport, WSAEPROTONOSUPPORT},
    {kWsaeSocktNoSupport, WSAESOCKTNOSUPPORT},
    {kWsaeOpNotSupp, WSAEOPNOTSUPP},
    {kWsaeAfNoSupport, WSAEAFNOSUPPORT},
    {kWsaeAddrInUse, WSAEADDRINUSE},
    {kWsaeAddrNotAvail, WSAEADDRNOTAVAIL},
    {kWsaeNetDown, WSAENETDOWN},
    {kWsaeNetUnreach, WSAENETUNREACH},
    {kWsaeNetReset, WSAENETRESET},
    {kWsaeConnAborted, WSAECONNABORTED},
    {kWsaeConnReset, WSAECONNRESET},
    {kWsaeNoBufs, WSAENOBUFS},
    {kWsaeIsConn, WSAEISCONN},
    {kWsaeTimedOut, WSAETIMEDOUT},
    {kWsaeConnRefused, WSAECONNREFUSED},
    {kWsaeHostDown, WSAEHOSTDOWN},
    {kWsaeHostUnreach, WSAEHOSTUNREACH},
    {kWsaTypeNotFound, WSATYPE_NOT_FOUND},
    {kWsaHostNotFound, WSAHOST_NOT_FOUND},
    {kWsaTryAgain, WSATRY_AGAIN},
    {kWsaNoRecovery, WSANO_RECOVERY},
    {kWsaNoData, WSANO_DATA},
};
constexpr bool allSame() {
    for (const SameCode& code : kWinsockNames) {
        if (code.ours != code.winsock) return false;
    }
    return true;
}
static_assert(allSame(), "a code of winsock_codes.h differs from Winsock's");

}  // namespace
}  // namespace portcheck
