/*
 * Lets Fast DDS filter content-filtered topics with DDS-SQL. create_content_filter binds the
 * expression and parameters into a SqlFilter, then either installs it in a new SqlContentFilter or
 * swaps it into the one filterInstance already holds. evaluate then decodes each received payload
 * against the current filter. The type comes from a RawTopicDataType on creation and from the
 * existing instance afterwards.
 */
#include "middleware/transport/filter/SqlContentFilterFactory.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <span>

#include "core/log/EngineLog.h"
#include "middleware/transport/RawTopicDataType.h"
#include "middleware/transport/filter/SqlFilter.h"
#include "middleware/transport/filter/SqlSampleDecoder.h"

namespace mw {

namespace dds = eprosima::fastdds::dds;
using ReturnCode_t = eprosima::fastrtps::types::ReturnCode_t;

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// Holds the type and the current filter. The mutex guards only the shared_ptr swap, so evaluation
// runs unlocked on its own copy.
class SqlContentFilter final : public dds::IContentFilter {
public:
    SqlContentFilter(DynamicTypePtr type, SqlContentFilterFactory::WideCharSize wideCharSize)
        : type_(std::move(type)), wideCharSize_(std::move(wideCharSize))
    {
    }

    const DynamicTypePtr& Type() const { return type_; }

    std::shared_ptr<const SqlFilter> Current() const
    {
        std::lock_guard lock(mutex_);
        return filter_;
    }

    // Receive threads evaluate while the expression changes: they keep the filter they started with.
    void Replace(std::shared_ptr<const SqlFilter> filter)
    {
        std::lock_guard lock(mutex_);
        filter_ = std::move(filter);
    }

    bool evaluate(const SerializedPayload& payload, const FilterSampleInfo& info, const GUID_t&) const override
    {
        const auto filter = Current();
        if (!filter || filter->SelectsAll()) return true;
        try {
            // The writer's 12-byte GUID prefix selects the wide-character size the payload was
            // written with.
            std::array<std::uint8_t, 12> prefix{};
            std::memcpy(prefix.data(), info.sample_identity.writer_guid().guidPrefix.value, prefix.size());
            return EvaluateSerialized(*filter, std::span<const std::uint8_t>(payload.data, payload.length),
                                      wideCharSize_(prefix));
        } catch (const std::exception& e) {
            // A sample we cannot decode is let through: the reader's own processing reports it.
            VT_LOG(Velorin::debug, "SqlContentFilter::evaluate on " + type_->Name() + ": " + e.what());
            return true;
        }
    }

private:
    DynamicTypePtr type_;
    SqlContentFilterFactory::WideCharSize wideCharSize_;
    mutable std::mutex mutex_;
    std::shared_ptr<const SqlFilter> filter_;
};
#pragma GCC diagnostic pop

// Copies the parameters into strings, turning a null entry into an empty string so that SqlFilter
// gets one string per position.
std::vector<std::string> ToStrings(const dds::IContentFilterFactory::ParameterSeq& parameters)
{
    std::vector<std::string> result;
    for (dds::LoanableCollection::size_type i = 0; i < parameters.length(); ++i)
        result.emplace_back(parameters[i] ? parameters[i] : "");
    return result;
}

}  // namespace

ReturnCode_t SqlContentFilterFactory::create_content_filter(const char*, const char* typeName, const dds::TopicDataType* dataType,
                                                            const char* filterExpression, const ParameterSeq& filterParameters,
                                                            dds::IContentFilter*& filterInstance)
{
    try {
        auto* existing = dynamic_cast<SqlContentFilter*>(filterInstance);
        const auto* raw = dynamic_cast<const RawTopicDataType*>(dataType);
        // Without an existing filter of ours, the type can only come from a RawTopicDataType; any
        // other data type is refused.
        if (!raw && !existing) {
            VT_LOG(Velorin::error, std::string("SqlContentFilterFactory: type ") + (typeName ? typeName : "") +
                                       " is not registered as serialized data");
            return ReturnCode_t::RETCODE_BAD_PARAMETER;
        }
        const auto type = existing ? existing->Type() : raw->Type();
        std::string expression;
        // A null expression keeps the current filter's expression, so only the parameters are
        // rebound; with neither, the expression stays empty.
        if (filterExpression)
            expression = filterExpression;
        else if (existing && existing->Current())
            expression = existing->Current()->Expression();
        // The filter is built fully before it is installed. If the expression or parameters fail
        // to bind, the exception leaves the existing filter untouched and the call returns bad
        // parameter.
        auto filter = std::make_shared<const SqlFilter>(type, expression, ToStrings(filterParameters));
        if (existing) {
            existing->Replace(std::move(filter));
        } else {
            // Ownership passes to the caller through filterInstance, and delete_content_filter
            // frees it.
            auto created = std::make_unique<SqlContentFilter>(type, wideCharSize_);
            created->Replace(std::move(filter));
            filterInstance = created.release();
        }
        return ReturnCode_t::RETCODE_OK;
    } catch (const std::exception& e) {
        VT_LOG(Velorin::debug, std::string("SqlContentFilterFactory::create_content_filter: ") + e.what());
        return ReturnCode_t::RETCODE_BAD_PARAMETER;
    }
}

ReturnCode_t SqlContentFilterFactory::delete_content_filter(const char*, dds::IContentFilter* filterInstance)
{
    // Only instances of ours are deleted: dynamic_cast yields null for any other, and deleting
    // null does nothing.
    delete dynamic_cast<SqlContentFilter*>(filterInstance);
    return ReturnCode_t::RETCODE_OK;
}

}  // namespace mw
