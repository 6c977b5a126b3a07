#include "probe/socket_error_text.h"

#include "probe/failure_texts.h"

namespace portcheck {

std::string describeSocketError(std::int32_t code) {
    for (const FailureText& failure : kFailureTexts) {
        if (failure.code != 0 && failure.code == code) return std::string(failure.text);
    }
    return completed(kOtherErrorText, std::to_string(code));
}

}  // namespace portcheck
