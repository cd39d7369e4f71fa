// A minimal host of the Velorin-Tessalink library: configures the engine factory with a log folder,
// prints the library's version and writes one record of its own into the engine log.
//
// Usage: basic_host [log-folder]   (default: the current directory)

#include <exception>
#include <iostream>

#include "Velorin/Tessalink.h"

int main(int argc, char* argv[]) {
    if (argc > 2) {
        std::cerr << "usage: " << argv[0] << " [log-folder]\n";
        return 2;
    }
    try {
        Velorin::FactoryConfiguration configuration;
        if (argc == 2) {
            configuration.loggerConfiguration.path = argv[1];
        }
        Velorin::Tessalink::SetFactoryConfiguration(configuration);
        std::cout << "Velorin-Tessalink " << Velorin::Tessalink::Version() << '\n';
        Velorin::ExternalLogger::Log(Velorin::info, "basic_host: hello from the example host");
        Velorin::Tessalink::FinalizeFactory();
    } catch (const std::exception& failure) {
        std::cerr << "basic_host: " << failure.what() << '\n';
        return 1;
    }
    return 0;
}
