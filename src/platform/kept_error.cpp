#include "platform/kept_error.h"

namespace portcheck {
namespace {

struct KeptError {
    SocketHandle socket = kInvalidSocket;
    int code = 0;
};

// A probe runs on one thread from start to end and waits on one socket at a time.
thread_local KeptError kept;

}  // namespace

void keepError(SocketHandle socket, int code) {
    kept = {socket, code};
}

std::optional<int> takeKeptError(SocketHandle socket) {
    if (kept.socket != socket) return std::nullopt;
    const int code = kept.code;
    kept = {};
    return code;
}

void forgetKeptError(SocketHandle socket) {
    if (kept.socket == socket) kept = {};
}

}  // namespace portcheck
