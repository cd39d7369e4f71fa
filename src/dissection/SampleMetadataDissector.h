#pragma once

// Writes the metadata of one sample under "SampleMetaData": the sample information, the topic and
// domain and, for captured samples, the IPv4 and UDP headers of the packet.

#include <cstdint>
#include <memory>
#include <string>

#include "middleware/sample/SampleInfo.h"

class DDSSample;
class InternalEngineConfiguration;

class SampleMetadataDissector {
public:
    // Runs the three group writers; a failure is logged and raised as a runtime error
    // "Error in SampleMetadataDissector::FeedOutputter: " + its text.
    static void FeedOutputter(const std::shared_ptr<DDSSample>& sample,
                              const std::shared_ptr<InternalEngineConfiguration>& configuration);
    static void FeedOutputterSampleInfo(const std::shared_ptr<DDSSample>& sample,
                                        const std::shared_ptr<InternalEngineConfiguration>& configuration);
    static void FeedOutputterCommonMetadata(const std::shared_ptr<DDSSample>& sample,
                                            const std::shared_ptr<InternalEngineConfiguration>& configuration);
    static void FeedOutputterPassiveMetadata(const std::shared_ptr<DDSSample>& sample,
                                             const std::shared_ptr<InternalEngineConfiguration>& configuration);
};

// "0x" and two lowercase hexadecimal digits per byte: 34 characters.
std::string GuidToHex(const mw::Guid& guid);

// Microseconds since the epoch of a time; 0 for negative seconds; std::overflow_error when the
// count does not fit in 64 bits.
std::uint64_t TimeToMicroseconds(const mw::Time& time);
