#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/topic/ContentFilteredTopic.hpp>
#include <fastdds/dds/topic/Topic.hpp>

#include "middleware/transport/Entities.h"
#include "middleware/transport/ParticipantCore.h"
#include "middleware/transport/filter/SqlFilter.h"

namespace mw {

namespace dds = eprosima::fastdds::dds;
using eprosima::fastrtps::types::ReturnCode_t;

TopicDescription::TopicDescription(std::shared_ptr<ParticipantCore> core, std::string name, std::string typeName,
                                   DynamicTypePtr type)
    : core_(std::move(core)), name_(std::move(name)), typeName_(std::move(typeName)), type_(std::move(type))
{
}

std::int32_t TopicDescription::DomainId() const
{
    return core_->domainId;
}

Topic::Topic(std::shared_ptr<ParticipantCore> core, dds::Topic* topic, DynamicTypePtr type)
    : TopicDescription(std::move(core), topic->get_name(), topic->get_type_name(), std::move(type)), topic_(topic)
{
}

Topic::~Topic()
{
    core_->Release([this](dds::DomainParticipant& p) { p.delete_topic(topic_); });
}

dds::TopicDescription* Topic::Native() const
{
    return topic_;
}

ContentFilteredTopic::ContentFilteredTopic(std::shared_ptr<ParticipantCore> core, dds::ContentFilteredTopic* topic,
                                           std::shared_ptr<Topic> related, std::string expression,
                                           std::vector<std::string> parameters)
    : TopicDescription(std::move(core), topic->get_name(), related->TypeName(), related->Type()), topic_(topic),
      related_(std::move(related)), expression_(std::move(expression)), parameters_(std::move(parameters))
{
}

ContentFilteredTopic::~ContentFilteredTopic()
{
    core_->Release([this](dds::DomainParticipant& p) { p.delete_contentfilteredtopic(topic_); });
}

dds::TopicDescription* ContentFilteredTopic::Native() const
{
    return topic_;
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
    try {
        SqlFilter check(Type(), expression, parameters);
    } catch (const SqlFilterError& e) {
        throw TransportError(std::string("failed to change filter: ") + e.what());
    }
    std::lock_guard lock(mutex_);
    const auto rc = core_->Use([&](dds::DomainParticipant&) { return topic_->set_filter_expression(expression, parameters); });
    if (rc != ReturnCode_t::RETCODE_OK) throw TransportError("failed to change filter: " + ReturnCodeName(rc));
    expression_ = expression;
    parameters_ = parameters;
}

}  // namespace mw
