#include "platform/errno_to_winsock.h"

#include <cerrno>

#include <netdb.h>

#include "platform/winsock_codes.h"

namespace portcheck {

int winsockCodeFromErrno(int error) {
    switch (error) {
        case EINTR:
            return kWsaeIntr;
        case EBADF:
            return kWsaeBadf;
        case EACCES:
        case EPERM:
            return kWsaeAcces;
        case EFAULT:
            return kWsaeFault;
        case EINVAL:
            return kWsaeInval;
        case EMFILE:
        case ENFILE:
            return kWsaeMfile;
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
        case EAGAIN:
        case EINPROGRESS:
            return kWsaeWouldBlock;
        case EALREADY:
            return kWsaeAlready;
        case ENOTSOCK:
            return kWsaeNotSock;
        case EPROTOTYPE:
            return kWsaeProtoType;
        case ENOPROTOOPT:
            return kWsaeNoProtoOpt;
        case EPROTONOSUPPORT:
            return kWsaeProtoNoSupport;
        case ESOCKTNOSUPPORT:
            return kWsaeSocktNoSupport;
        case EOPNOTSUPP:
            return kWsaeOpNotSupp;
        case EAFNOSUPPORT:
        case EPFNOSUPPORT:
            return kWsaeAfNoSupport;
        case EADDRINUSE:
            return kWsaeAddrInUse;
        case EADDRNOTAVAIL:
            return kWsaeAddrNotAvail;
        case ENETDOWN:
            return kWsaeNetDown;
        case ENETUNREACH:
            return kWsaeNetUnreach;
        case ENETRESET:
            return kWsaeNetReset;
        case ECONNABORTED:
            return kWsaeConnAborted;
        case ECONNRESET:
            return kWsaeConnReset;
        case ENOBUFS:
        case ENOMEM:
            return kWsaeNoBufs;
        case EISCONN:
            return kWsaeIsConn;
        case ETIMEDOUT:
            return kWsaeTimedOut;
        case ECONNREFUSED:
            return kWsaeConnRefused;
        case EHOSTDOWN:
            return kWsaeHostDown;
        case EHOSTUNREACH:
            return kWsaeHostUnreach;
        default:
            return error;
    }
}

int winsockCodeFromResolver(int result, int savedErrno) {
    switch (result) {
        case EAI_NONAME:
            return kWsaHostNotFound;
        case EAI_AGAIN:
            return kWsaTryAgain;
        case EAI_FAIL:
            return kWsaNoRecovery;
#ifdef EAI_NODATA
        case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
        case EAI_ADDRFAMILY:
#endif
#if defined(EAI_NODATA) || defined(EAI_ADDRFAMILY)
            return kWsaNoData;
#endif
        case EAI_SERVICE:
            return kWsaTypeNotFound;
        case EAI_FAMILY:
            return kWsaeAfNoSupport;
        case EAI_SOCKTYPE:
            return kWsaeSocktNoSupport;
        case EAI_BADFLAGS:
            return kWsaeInval;
        case EAI_MEMORY:
            return kWsaNotEnoughMemory;
        case EAI_SYSTEM:
            return winsockCodeFromErrno(savedErrno);
        default:
            return result;
    }
}

}  // namespace portcheck
