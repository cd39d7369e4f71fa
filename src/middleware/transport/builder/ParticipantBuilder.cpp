/*
 * Builds a participant and all its entities from a parsed domain_participant definition. The
 * constructor resolves the definition and its optional domain and refuses unsupported forms. Build
 * first checks every writer's and reader's QoS, before any DDS entity exists. It then creates the
 * participant, registers types, creates topics, then publishers with their writers, then
 * subscribers with their readers, in that order, because each step looks up what an earlier one
 * made. Every created entity is handed to Keep. Every failure found here throws TransportError
 * with the participant's configuration name in front.
 */
#include "middleware/transport/builder/ParticipantBuilder.h"

#include <set>

#include "core/log/EngineLog.h"
#include "middleware/transport/qos/EndpointQosOf.h"
#include "middleware/transport/qos/QosMapping.h"

namespace mw {

namespace {

class Builder {
public:
    Builder(const QosProvider& provider, const std::string& configurationName)
        : definitions_(provider.Definitions()), types_(provider.Types()), qos_(provider.Qos()), name_(configurationName)
    {
        // A provider that has loaded nothing gives null pointers here.
        if (!definitions_ || !types_ || !qos_) throw TransportError("cannot access extensions(): null reference");
        definition_ = definitions_->FindParticipant(configurationName);
        if (!definition_) throw TransportError("no domain_participant named '" + configurationName + "' in the loaded DDS XML files");
        if (!definition_->baseName.empty())
            throw TransportError("domain_participant '" + configurationName + "': base_name '" + definition_->baseName +
                                 "' is not supported");
        // A participant without a domain_ref leaves domain_ null. It then gets no domain topics or
        // register types, and its domain id defaults to 0.
        if (!definition_->domainRef.empty()) {
            domain_ = definitions_->FindDomain(definition_->domainRef);
            if (!domain_)
                throw TransportError("domain_participant '" + configurationName + "': no domain '" + definition_->domainRef + "'");
        }
    }

    std::shared_ptr<Participant> Build(std::optional<std::int32_t> domainId)
    {
        // An explicit argument wins, then the domain's domain_id, then 0. For example, no argument
        // and a domain with domain_id 7 gives 7. No argument and no domain gives 0.
        const std::int32_t id = domainId ? *domainId : (domain_ && domain_->domainId ? *domain_->domainId : 0);
        CheckEndpointQos();
        // The participant's entity name is its own definition name, not the "library::participant"
        // configuration name.
        auto participant = Participant::Create(id, EntityQosOf(definition_->qos, QosKind::PARTICIPANT, {}), definition_->name);
        RegisterTypes(*participant);
        CreateTopics(*participant);
        CreatePublishers(*participant);
        CreateSubscribers(*participant);
        return participant;
    }

private:
    [[noreturn]] void Fail(const std::string& what) const
    {
        throw TransportError("domain_participant '" + name_ + "': " + what);
    }

    // The entity's own QoS element of that kind, else what the default profile gives the topic.
    XmlTree EntityQosOf(const std::vector<EntityQos>& own, QosKind kind, const std::string& topic) const
    {
        for (const auto& q : own)
            if (q.kind == kind) return qos_->Effective(q, topic);
        // With no own element of that kind, the default profile decides, resolved for the given
        // topic. With no default profile either, the result is an empty QoS element of that kind.
        if (const auto* profile = qos_->DefaultProfile()) return qos_->Effective(profile->FullName(), kind, topic);
        return XmlTree{QosElementName(kind), {}, {}, {}};
    }

    // Where an entity's QoS comes from, for messages: the profiles its own element derives from, else
    // the default profile.
    std::string QosSourceOf(const std::vector<EntityQos>& own, QosKind kind) const
    {
        for (const auto& q : own) {
            if (q.kind != kind) continue;
            if (q.baseNames.empty()) return std::string("its own ") + QosElementName(kind);
            std::string names;
            // Joins the base names with commas. For example, base names "lib::a" and "lib::b" give
            // "QoS profile lib::a, lib::b".
            for (const auto& name : q.baseNames) names += (names.empty() ? "" : ", ") + name;
            return "QoS profile " + names;
        }
        if (const auto* profile = qos_->DefaultProfile()) return "QoS profile " + profile->FullName();
        return std::string("the default ") + QosElementName(kind);
    }

    // The domain's register_type elements, then the participant's own.
    std::vector<const RegisterTypeDefinition*> AllRegisterTypes() const
    {
        std::vector<const RegisterTypeDefinition*> all;
        if (domain_)
            for (const auto& r : domain_->registerTypes) all.push_back(&r);
        // The domain's elements come first, so a domain register_type wins over the participant's
        // own of the same name.
        for (const auto& r : definition_->registerTypes) all.push_back(&r);
        return all;
    }

    // The participant's topics, then the domain's that it does not replace with its own of the same name.
    std::vector<const TopicDefinition*> AllTopics() const
    {
        std::vector<const TopicDefinition*> all;
        std::set<std::string> own;
        for (const auto& t : definition_->topics) {
            all.push_back(&t);
            own.insert(t.name);
        }
        if (domain_)
            for (const auto& t : domain_->topics)
                if (!own.count(t.name)) all.push_back(&t);
        return all;
    }

    // The type a topic will be registered with; null where the definitions leave it open (the steps
    // that create the topic then say why).
    DynamicTypePtr TopicTypeOf(const std::string& topicName) const
    {
        for (const auto* t : AllTopics()) {
            if (t->name != topicName) continue;
            // The first register_type of a name is the one the participant keeps.
            for (const auto* r : AllRegisterTypes())
                if (r->name == t->registerTypeRef) return types_->Find(r->typeRef.empty() ? r->name : r->typeRef);
            return nullptr;
        }
        return nullptr;
    }

    // Every reader's and writer's QoS is checked before the participant exists: a refusal leaves
    // nothing in the domain.
    void CheckEndpointQos() const
    {
        for (const auto& p : definition_->publishers)
            for (const auto& w : p.writers)
                CheckQos("data_writer '" + w.name + "'", w.qos, QosKind::DATAWRITER, w.topicRef, &CheckDataWriterQos);
        for (const auto& s : definition_->subscribers)
            for (const auto& r : s.readers)
                CheckQos("data_reader '" + r.name + "'", r.qos, QosKind::DATAREADER, r.topicRef, &CheckDataReaderQos);
    }

    void CheckQos(const std::string& entity, const std::vector<EntityQos>& own, QosKind kind, const std::string& topic,
                  void (*check)(const XmlTree&, const DynamicTypePtr&)) const
    {
        try {
            // The topic's type may be null here when the definitions leave it open, and each check
            // function receives it as is.
            check(EntityQosOf(own, kind, topic), TopicTypeOf(topic));
        } catch (const QosMappingError& e) {
            Fail(entity + ": " + QosSourceOf(own, kind) + ": " + e.what());
        } catch (const std::exception&) {
            // Not the QoS's own fault (a profile that cannot be resolved): the step that creates the
            // entity reports it in its turn.
        }
    }

    void RegisterTypes(Participant& participant) const
    {
        for (const auto* r : AllRegisterTypes()) {
            const std::string typeRef = r->typeRef.empty() ? r->name : r->typeRef;
            auto type = types_->Find(typeRef);
            // The type_ref is looked up only in the loaded type files. Registration stops at the
            // first undefined type.
            if (!type) Fail("register_type '" + r->name + "': type '" + typeRef + "' is not defined in the loaded type files");
            participant.RegisterType(r->name, type);
        }
    }

    void CreateTopics(Participant& participant)
    {
        for (const auto* t : AllTopics()) {
            // Checked against what the participant actually registered, so a register_type_ref
            // that matches nothing is reported here with the topic's name.
            if (!participant.FindType(t->registerTypeRef))
                Fail("topic '" + t->name + "': no register_type named '" + t->registerTypeRef + "'");
            participant.Keep(participant.CreateTopic(t->name, t->registerTypeRef, EntityQosOf(t->qos, QosKind::TOPIC, t->name)));
        }
    }

    std::shared_ptr<Topic> TopicOf(Participant& participant, const std::string& entity, const std::string& topicRef) const
    {
        auto topic = participant.FindTopic(topicRef);
        // A topicRef naming a content-filtered topic gives no match, because only plain topics are
        // looked up here.
        if (!topic) Fail(entity + ": no topic named '" + topicRef + "'");
        return topic;
    }

    void CreatePublishers(Participant& participant)
    {
        for (const auto& p : definition_->publishers) {
            auto publisher = participant.CreatePublisher(EntityQosOf(p.qos, QosKind::PUBLISHER, {}), p.name);
            participant.Keep(publisher);
            for (const auto& w : p.writers) {
                auto topic = TopicOf(participant, "data_writer '" + w.name + "'", w.topicRef);
                // Writer QoS is resolved against the topic's name, so topic-specific parts of the
                // default profile apply.
                participant.Keep(publisher->CreateDataWriter(topic, EntityQosOf(w.qos, QosKind::DATAWRITER, topic->Name()), w.name));
            }
        }
    }

    void CreateSubscribers(Participant& participant)
    {
        for (const auto& s : definition_->subscribers) {
            auto subscriber = participant.CreateSubscriber(EntityQosOf(s.qos, QosKind::SUBSCRIBER, {}), s.name);
            participant.Keep(subscriber);
            for (const auto& r : s.readers) {
                const std::string entity = "data_reader '" + r.name + "'";
                auto topic = TopicOf(participant, entity, r.topicRef);
                // Starts as the plain topic and is replaced by a content-filtered topic only when
                // the reader has a filter. QoS below is still resolved for the related topic's
                // name.
                std::shared_ptr<TopicDescription> description = topic;
                if (r.contentFilter) description = Filtered(participant, entity, topic, *r.contentFilter);
                participant.Keep(subscriber->CreateDataReader(description, EntityQosOf(r.qos, QosKind::DATAREADER, topic->Name()), r.name));
            }
        }
    }

    std::shared_ptr<TopicDescription> Filtered(Participant& participant, const std::string& entity, const std::shared_ptr<Topic>& topic,
                                               const ContentFilterDefinition& filter)
    {
        // An empty kind is accepted as the SQL filter, and so are the two names of the built-in
        // SQL filter. Any other kind stops the build.
        if (!filter.kind.empty() && filter.kind != "builtin.sql" && filter.kind != "DDSSQL")
            Fail(entity + ": content filter kind '" + filter.kind + "' is not supported (builtin.sql is)");
        // An unnamed filter takes its topic's name plus "Filter". For example, topic "Position"
        // gives "PositionFilter".
        const std::string name = filter.name.empty() ? topic->Name() + "Filter" : filter.name;
        if (auto existing = participant.LookupTopicDescription(name)) {
            // The name may belong to a plain topic, in which case the cast is null and the build
            // fails.
            auto filtered = std::dynamic_pointer_cast<ContentFilteredTopic>(existing);
            if (!filtered || filtered->RelatedTopic() != topic || filtered->Expression() != filter.expression ||
                filtered->Parameters() != filter.parameters)
                Fail(entity + ": content filter '" + name + "' is defined differently elsewhere");
            // Readers whose filters match in every part share one content-filtered topic instead
            // of failing on a duplicate name.
            return filtered;
        }
        // Throws SqlFilterError for an expression the filter cannot compile.
        auto filtered = participant.CreateContentFilteredTopic(name, topic, filter.expression, filter.parameters);
        participant.Keep(filtered);
        return filtered;
    }

    std::shared_ptr<const DdsDefinitions> definitions_;
    std::shared_ptr<const TypeRegistry> types_;
    std::shared_ptr<const QosProfiles> qos_;
    std::string name_;
    const ParticipantDefinition* definition_ = nullptr;
    const DomainDefinition* domain_ = nullptr;
};

}  // namespace

std::shared_ptr<Participant> CreateParticipantFromConfig(const QosProvider& provider, const std::string& configurationName,
                                                         std::optional<std::int32_t> domainId)
{
    return Builder(provider, configurationName).Build(domainId);
}

}  // namespace mw
