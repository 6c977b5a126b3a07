#include "platform/process.h"

#include "platform/console.h"

namespace portcheck {

void prepareProcess() {
    restoreConsoleOnInterrupt();
}

}  // namespace portcheck
