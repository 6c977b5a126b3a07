#include "platform/socket_library.h"

namespace portcheck {

int startSocketLibrary() {
    return 0;
}

void stopSocketLibrary() {}

}  // namespace portcheck
