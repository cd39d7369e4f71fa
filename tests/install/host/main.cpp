// Host built against the installed package: the public headers and the exported symbols.
#include <iostream>

#include "Velorin/Tessalink.h"

int main() {
    const Velorin::EngineConfiguration configuration;
    if (configuration.threadPoolSize != 1) {
        return 1;
    }
    std::cout << Velorin::Tessalink::Version() << '\n';
    return 0;
}
