#include "probe/socket_error_text.h"

#include "platform/winsock_codes.h"

namespace portcheck {

std::string describeSocketError(std::int32_t code) {
    switch (code) {
        case kWsaeAcces:
            return "access denied - local firewall/policy";
        case kWsaeNetUnreach:
            return "network unreachable";
        case kWsaeTimedOut:
            return "timeout - probably blocked by firewall";
        case kWsaeConnRefused:
            return "connection refused - port closed or rejected";
        case kWsaeHostUnreach:
            return "host unreachable";
        default:
            return "error " + std::to_string(code);
    }
}

}  // namespace portcheck
