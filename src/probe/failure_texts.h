// Every text with which a probe reports a failure, in one table. The probe builds its messages
// from it, and a test checks that README.md and README.txt explain exactly these texts.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/winsock_codes.h"

namespace portcheck {

/// A failure text: a fixed one, or the start of a text that a number or another failure text
/// completes. The READMEs name each as `text` followed by `completion`.
struct FailureText {
    std::string_view text;        // as the report prints it, or the part before the completion
    std::int32_t code = 0;        // the Winsock code whose fixed text this is, or 0
    std::string_view completion;  // "" (fixed), "N" (a signed number) or "..." (a failure text)
};

inline constexpr FailureText kTimeoutText{"timeout - probably blocked by firewall", kWsaeTimedOut,
                                          ""};
inline constexpr FailureText kRefusedText{"connection refused - port closed or rejected",
                                          kWsaeConnRefused, ""};
inline constexpr FailureText kHostUnreachableText{"host unreachable", kWsaeHostUnreach, ""};
inline constexpr FailureText kNetworkUnreachableText{"network unreachable", kWsaeNetUnreach, ""};
inline constexpr FailureText kAccessDeniedText{"access denied - local firewall/policy", kWsaeAcces,
                                               ""};
inline constexpr FailureText kResolveFailedText{"DNS/address error ", 0, "N"};
inline constexpr FailureText kSocketFailedText{"socket failed: ", 0, "..."};
inline constexpr FailureText kWaitFailedText{"select failed: ", 0, "..."};
inline constexpr FailureText kOtherErrorText{"error ", 0, "N"};
inline constexpr FailureText kNoAddressText{"no address", 0, ""};

inline constexpr std::array kFailureTexts = {
    kTimeoutText,      kRefusedText,       kHostUnreachableText, kNetworkUnreachableText,
    kAccessDeniedText, kResolveFailedText, kSocketFailedText,    kWaitFailedText,
    kOtherErrorText,   kNoAddressText,
};

/// A message of `failure`: its text followed by `completion` (a number, another failure text).
inline std::string completed(const FailureText& failure, std::string_view completion) {
    return std::string(failure.text) + std::string(completion);
}

/// `text` with its completion, as the READMEs name it ("DNS/address error N").
inline std::string documentedForm(const FailureText& failure) {
    return completed(failure, failure.completion);
}

}  // namespace portcheck
