#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "Velorin/Export.h"

namespace Velorin {

class Tessalink;

// Handle on one dissected sample taken from the engine's queue; empty when no sample was waiting.
class VELORIN_TESSALINK_API DissectedSampleInterface {
public:
    DissectedSampleInterface();
    ~DissectedSampleInterface();
    DissectedSampleInterface(const DissectedSampleInterface&) = delete;
    DissectedSampleInterface& operator=(const DissectedSampleInterface&) = delete;

    bool IsNull() const;
    std::string TypeName() const;
    std::uint32_t BufferMaxSize() const;
    const unsigned char* GetBuffer() const;
    std::string ToJson() const;
    std::map<std::string, std::string> ToMap() const;

private:
    friend class Tessalink;
    struct Holder;
    Holder* holder;
};

}  // namespace Velorin
