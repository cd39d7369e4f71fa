/*
 * Describes DDS topics: a plain topic that owns a Cyclone topic entity, and a content-filtered
 * topic that wraps a related topic with an SQL filter. The filtered topic keeps its compiled
 * filter in a shared FilterSlot. Anyone holding that slot sees a new filter once SetExpression
 * replaces it. The expression text and parameters are copied under mutex_, so readers of them
 * always see a pair that was set together.
 */
#include "middleware/transport/Entities.h"
#include "middleware/transport/ParticipantCore.h"
#include "middleware/transport/filter/FilterSlot.h"
#include "middleware/transport/filter/SqlFilter.h"

namespace mw {

TopicDescription::TopicDescription(std::shared_ptr<ParticipantCore> core, std::string name, std::string typeName,
                                   DynamicTypePtr type)
    : core_(std::move(core)), name_(std::move(name)), typeName_(std::move(typeName)), type_(std::move(type))
{
}

std::int32_t TopicDescription::DomainId() const
{
    // The domain id is read from the shared participant core, not stored per topic.
    return core_->domainId;
}

Topic::Topic(std::shared_ptr<ParticipantCore> core, EntityHandle topic, std::string name, std::string typeName, DynamicTypePtr type)
    : TopicDescription(std::move(core), std::move(name), std::move(typeName), std::move(type)), topic_(topic)
{
}

Topic::~Topic()
{
    // The deletion of the Cyclone topic entity is handed to the core's Release rather than run
    // here directly.
    core_->Release([this] { dds_delete(topic_); });
}

namespace {

std::shared_ptr<const SqlFilter> FilterOf(const DynamicTypePtr& type, const std::string& expression,
                                          const std::vector<std::string>& parameters)
{
    // Throws SqlFilterError for an expression or parameters the filter cannot compile. The
    // constructor lets that error through, while SetExpression turns it into TransportError.
    auto filter = std::make_shared<const SqlFilter>(type, expression, parameters);
    // A filter that selects everything costs the readers nothing.
    return filter->SelectsAll() ? nullptr : filter;
}

}  // namespace

// The type name and type come from the related topic and are read from `related` before it is
// moved into related_.
ContentFilteredTopic::ContentFilteredTopic(std::shared_ptr<ParticipantCore> core, std::string name, std::shared_ptr<Topic> related,
                                           std::string expression, std::vector<std::string> parameters)
    : TopicDescription(std::move(core), std::move(name), related->TypeName(), related->Type()), related_(std::move(related)),
      filter_(std::make_shared<FilterSlot>(FilterOf(related_->Type(), expression, parameters))),
      expression_(std::move(expression)), parameters_(std::move(parameters))
{
}

ContentFilteredTopic::~ContentFilteredTopic() = default;

std::shared_ptr<const FilterSlot> ContentFilteredTopic::Filter() const
{
    // Hands out the shared slot itself, not the current filter, so its holders follow later
    // SetExpression calls.
    return filter_;
}

std::string ContentFilteredTopic::Expression() const
{
    std::lock_guard lock(mutex_);
    return expression_;
}

std::vector<std::string> ContentFilteredTopic::Parameters() const
{
    std::lock_guard lock(mutex_);
    return parameters_;
}

void ContentFilteredTopic::SetExpression(const std::string& expression, const std::vector<std::string>& parameters)
{
    std::shared_ptr<const SqlFilter> filter;
    try {
        // The new filter is compiled before anything is touched, so a bad expression leaves the
        // old filter, expression and parameters in place.
        filter = FilterOf(Type(), expression, parameters);
    } catch (const SqlFilterError& e) {
        throw TransportError(std::string("failed to change filter: ") + e.what());
    }
    // Goes through the core's Use, with nothing to do, before any state changes.
    core_->Use([] {});
    std::lock_guard lock(mutex_);
    // The slot, expression and parameters change under one lock, so Expression and Parameters
    // never mix the old and new.
    filter_->Replace(std::move(filter));
    expression_ = expression;
    parameters_ = parameters;
}

}  // namespace mw
