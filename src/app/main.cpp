#include <iostream>

#include "app/driver.h"
#include "platform/process.h"

int main(int argc, char* argv[]) {
    portcheck::prepareProcess();
    return portcheck::runPortcheck(argc, argv, std::cout, portcheck::systemPlatform());
}
