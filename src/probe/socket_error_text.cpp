#include "probe/socket_error_text.h"

namespace portcheck {

std::string describeSocketError(std::int32_t code) {
    switch (code) {
        case 10013:
            return "access denied - local firewall/policy";
        case 10051:
            return "network unreachable";
        case 10060:
            return "timeout - probably blocked by firewall";
        case 10061:
            return "connection refused - port closed or rejected";
        case 10065:
            return "host unreachable";
        default:
            return "error " + std::to_string(code);
    }
}

}  // namespace portcheck
