/*
 * Turns one parsed <dds> document into DdsDefinitions records, appending to whatever the target
 * already holds. A Parser borrows the XmlSource for one call and walks the qos_library,
 * domain_library and domain_participant_library children, in that order. Profiles, domains and
 * participants are appended to their library records. Unusable content raises XmlConfigError
 * prefixed with the source location, and anything appended before the failure stays in the target.
 */
#include "middleware/provider/DdsDocumentParser.h"

#include <algorithm>

#include "middleware/xml/XmlValues.h"

namespace mw {

namespace {

// A missing attribute reads as an empty string, so a presence check is needed only where empty
// must differ from absent, as with is_default_qos and domain_id.
std::string AttributeOf(const pugi::xml_node& node, const char* name) { return node.attribute(name).as_string(); }

auto Elements(const pugi::xml_node& parent, const char* name) { return parent.children(name); }

// Library records are merged by name: a library may be spread over several documents.
template <typename Library>
Library& LibraryNamed(std::vector<Library>& libraries, const std::string& name) {
    // The returned reference lives in the vector, so a later push_back on that vector may
    // invalidate it; Parse uses each reference only until its inner loop ends.
    auto it = std::find_if(libraries.begin(), libraries.end(), [&](const Library& l) { return l.name == name; });
    if (it != libraries.end()) return *it;
    libraries.push_back(Library{name, {}});
    return libraries.back();
}

class Parser {
public:
    explicit Parser(const XmlSource& source) : source_(source) {}

    void Parse(DdsDefinitions& into) const {
        const auto root = source_.Root();
        // A document whose root is not <dds> contributes nothing and is not an error.
        if (std::string_view(root.name()) != "dds") return;
        for (const auto& library : Elements(root, "qos_library")) {
            // Only QoS libraries demand a name; domain and participant libraries accept an empty
            // one, so all unnamed ones merge together.
            auto& record = LibraryNamed(into.qosLibraries, RequiredName(library));
            for (const auto& profile : Elements(library, "qos_profile"))
                record.profiles.push_back(Profile(profile, record.name));
        }
        for (const auto& library : Elements(root, "domain_library")) {
            auto& record = LibraryNamed(into.domainLibraries, AttributeOf(library, "name"));
            for (const auto& domain : Elements(library, "domain")) record.domains.push_back(Domain(domain));
        }
        for (const auto& library : Elements(root, "domain_participant_library")) {
            auto& record = LibraryNamed(into.participantLibraries, AttributeOf(library, "name"));
            for (const auto& participant : Elements(library, "domain_participant"))
                record.participants.push_back(Participant(participant));
        }
    }

private:
    [[noreturn]] void Fail(const pugi::xml_node& node, const std::string& what) const {
        throw XmlConfigError(source_.Where(node) + ": " + what);
    }

    // A copy of an element; one nested too deeply is refused at its own location.
    XmlTree Tree(const pugi::xml_node& node) const {
        // The length_error becomes an XmlConfigError carrying this element's location; Fail never
        // returns, so no value is needed after it.
        try {
            return XmlTree::From(node);
        } catch (const std::length_error& e) {
            Fail(node, e.what());
        }
    }

    std::string TextOf(const pugi::xml_node& node) const { return Tree(node).text; }

    std::string Location(const pugi::xml_node& node) const {
        return source_.SourceName() + ":" + std::to_string(source_.Line(node));
    }

    std::string RequiredName(const pugi::xml_node& node) const {
        auto name = AttributeOf(node, "name");
        // An attribute that is present but empty fails the same way as one that is absent.
        if (name.empty()) Fail(node, "missing attribute 'name'");
        return name;
    }

    EntityQos Qos(const pugi::xml_node& node, QosKind kind) const {
        EntityQos qos;
        qos.kind = kind;
        qos.name = AttributeOf(node, "name");
        qos.topicFilter = AttributeOf(node, "topic_filter");
        qos.location = Location(node);
        // The base_name attribute comes first, then the <base_name> contents: base_name="A" with
        // <base_name><element>B</element><element>C</element></base_name> gives A, B, C.
        if (auto base = AttributeOf(node, "base_name"); !base.empty()) qos.baseNames.push_back(base);
        for (const auto& child : node.children()) {
            if (child.type() != pugi::node_element) continue;
            if (std::string_view(child.name()) != "base_name") {
                qos.policies.push_back(Tree(child));
                continue;
            }
            const auto list = Tree(child);
            // A <base_name> without children is read as one name from its text. Otherwise each
            // child's non-empty text is a name, and the children's element names are not checked.
            if (list.children.empty() && !list.text.empty()) qos.baseNames.push_back(list.text);
            for (const auto& element : list.children)
                if (!element.text.empty()) qos.baseNames.push_back(element.text);
        }
        return qos;
    }

    // The entity QoS elements among a node's children.
    std::vector<EntityQos> QosChildren(const pugi::xml_node& parent) const {
        std::vector<EntityQos> result;
        for (const auto& child : parent.children())
            if (auto kind = QosKindOfElement(child.name()); kind && child.type() == pugi::node_element)
                result.push_back(Qos(child, *kind));
        return result;
    }

    QosProfile Profile(const pugi::xml_node& node, const std::string& library) const {
        QosProfile profile;
        profile.library = library;
        profile.name = RequiredName(node);
        profile.baseName = AttributeOf(node, "base_name");
        profile.location = Location(node);
        // The value is checked only when the attribute is present: one that ParseXmlBoolean
        // rejects fails, and absence leaves false.
        if (node.attribute("is_default_qos")) {
            const auto flag = ParseXmlBoolean(AttributeOf(node, "is_default_qos"));
            if (!flag) Fail(node, "attribute 'is_default_qos' must be true or false");
            profile.isDefaultQos = *flag;
        }
        for (const auto& child : node.children()) {
            if (child.type() != pugi::node_element) continue;
            // Entity QoS children become EntityQos records; everything else, known or not, is kept
            // as a tree in otherElements.
            if (auto kind = QosKindOfElement(child.name()))
                profile.qos.push_back(Qos(child, *kind));
            else
                profile.otherElements.push_back(Tree(child));
        }
        return profile;
    }

    std::vector<RegisterTypeDefinition> RegisterTypes(const pugi::xml_node& parent) const {
        std::vector<RegisterTypeDefinition> result;
        for (const auto& node : Elements(parent, "register_type"))
            result.push_back({AttributeOf(node, "name"), AttributeOf(node, "type_ref"), AttributeOf(node, "kind")});
        return result;
    }

    std::vector<TopicDefinition> Topics(const pugi::xml_node& parent) const {
        std::vector<TopicDefinition> result;
        for (const auto& node : Elements(parent, "topic"))
            result.push_back({AttributeOf(node, "name"), AttributeOf(node, "register_type_ref"), QosChildren(node)});
        return result;
    }

    DomainDefinition Domain(const pugi::xml_node& node) const {
        DomainDefinition domain;
        domain.name = AttributeOf(node, "name");
        if (node.attribute("domain_id")) {
            const auto id = ParseInteger(AttributeOf(node, "domain_id"));
            // Accepts 0 through 2147483647, the non-negative int32 range, so the cast cannot
            // overflow: "7" is kept, while "-1" or a non-number fails. Without the attribute,
            // domainId stays empty.
            if (!id || *id < 0 || *id > 2147483647) Fail(node, "domain_id must be a non-negative integer");
            domain.domainId = static_cast<std::int32_t>(*id);
        }
        domain.registerTypes = RegisterTypes(node);
        domain.topics = Topics(node);
        return domain;
    }

    ContentFilterDefinition ContentFilter(const pugi::xml_node& node) const {
        ContentFilterDefinition filter;
        filter.name = AttributeOf(node, "name");
        filter.kind = AttributeOf(node, "kind");
        filter.expression = TextOf(node.child("expression"));
        // A missing <expression_parameters> gives no parameters, since a null node has no
        // children.
        for (const auto& element : Elements(node.child("expression_parameters"), "element"))
            filter.parameters.push_back(TextOf(element));
        return filter;
    }

    ParticipantDefinition Participant(const pugi::xml_node& node) const {
        ParticipantDefinition participant;
        participant.name = AttributeOf(node, "name");
        participant.domainRef = AttributeOf(node, "domain_ref");
        participant.baseName = AttributeOf(node, "base_name");
        participant.registerTypes = RegisterTypes(node);
        participant.topics = Topics(node);
        participant.qos = QosChildren(node);
        for (const auto& publisherNode : Elements(node, "publisher")) {
            // The aggregate starts with no writers; each writer is then appended with its name,
            // topic reference and its own QoS children.
            PublisherDefinition publisher{AttributeOf(publisherNode, "name"), QosChildren(publisherNode), {}};
            for (const auto& writer : Elements(publisherNode, "data_writer"))
                publisher.writers.push_back(
                    {AttributeOf(writer, "name"), AttributeOf(writer, "topic_ref"), QosChildren(writer)});
            participant.publishers.push_back(std::move(publisher));
        }
        for (const auto& subscriberNode : Elements(node, "subscriber")) {
            SubscriberDefinition subscriber{AttributeOf(subscriberNode, "name"), QosChildren(subscriberNode), {}};
            for (const auto& readerNode : Elements(subscriberNode, "data_reader")) {
                DataReaderDefinition reader{
                    AttributeOf(readerNode, "name"), AttributeOf(readerNode, "topic_ref"), {}, QosChildren(readerNode)};
                if (const auto filter = readerNode.child("content_filter"))
                    reader.contentFilter = ContentFilter(filter);
                subscriber.readers.push_back(std::move(reader));
            }
            participant.subscribers.push_back(std::move(subscriber));
        }
        return participant;
    }

    // Held by reference, so the Parser must not outlive the XmlSource it was built from.
    const XmlSource& source_;
};

}  // namespace

// Calling this once per document merges the documents into the same target in call order.
void ParseDdsDefinitions(const XmlSource& source, DdsDefinitions& into) { Parser(source).Parse(into); }

}  // namespace mw
