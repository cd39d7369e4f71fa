#pragma once

// A GUID as the engine log shows it: the prefix's 12 bytes in hex, a dot, the entity id's 4.

#include <cstdio>
#include <string>

#include "middleware/sample/SampleInfo.h"

namespace mw {

inline std::string GuidText(const Guid& guid)
{
    std::string text;
    char byte[3];
    for (std::size_t i = 0; i < guid.size(); ++i) {
        std::snprintf(byte, sizeof byte, "%02x", guid[i]);
        text += byte;
        if (i == 11) text += '.';
    }
    return text;
}

}  // namespace mw
