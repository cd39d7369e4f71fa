#pragma once

// Shared pieces of the fuzz targets: the recordings' types, loaded once per process.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "middleware/xml/TypeLoader.h"

namespace vt_fuzz {

// Every type of the traffic recordings' type files, by scoped name.
inline const mw::TypeRegistry& FixtureTypes() {
    static const mw::TypeRegistry registry = [] {
        mw::TypeRegistry r;
        for (const auto& entry : std::filesystem::directory_iterator(VT_FIXTURES_DIR "/traffic/types"))
            if (entry.path().extension() == ".xml") mw::LoadTypesFromFile(entry.path(), r);
        return r;
    }();
    return registry;
}

inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace vt_fuzz
