#pragma once

// Our DDS-SQL filter as a Fast DDS content filter: registered with each participant under its own
// class name, it evaluates the expression on the serialized payload decoded by our codec.

#include <array>
#include <cstdint>
#include <functional>

#include <fastdds/dds/topic/IContentFilterFactory.hpp>

namespace mw {

// Fast DDS's filter interfaces have no virtual destructor; our classes are final and deleted as such.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class SqlContentFilterFactory final : public eprosima::fastdds::dds::IContentFilterFactory {
public:
    // Tells the wide-character size of a writer's samples from its GUID prefix.
    using WideCharSize = std::function<std::uint8_t(const std::array<std::uint8_t, 12>& prefix)>;

    explicit SqlContentFilterFactory(WideCharSize wideCharSize) : wideCharSize_(std::move(wideCharSize)) {}

    ReturnCode_t create_content_filter(const char* filterClassName, const char* typeName,
                                       const eprosima::fastdds::dds::TopicDataType* dataType, const char* filterExpression,
                                       const ParameterSeq& filterParameters,
                                       eprosima::fastdds::dds::IContentFilter*& filterInstance) override;
    ReturnCode_t delete_content_filter(const char* filterClassName,
                                       eprosima::fastdds::dds::IContentFilter* filterInstance) override;

private:
    WideCharSize wideCharSize_;
};
#pragma GCC diagnostic pop

}  // namespace mw
