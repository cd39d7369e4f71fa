#pragma once

// The QoS profiles of loaded <dds> documents and the built-in profile names, indexed by full name,
// with base_name inheritance and topic_filter selection.

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "middleware/provider/DdsDefinitions.h"

namespace mw {

class QosProfiles {
public:
    static constexpr std::size_t kMaxInheritanceDepth = 100;

    // Checks the profiles: none defined twice (built-in names included), every base name known,
    // no profile inheriting from itself. Throws XmlConfigError naming the profile's location.
    explicit QosProfiles(std::shared_ptr<const DdsDefinitions> definitions);

    // By "library::profile"; nullptr when absent. Built-in profiles are found and hold no policies.
    const QosProfile* Find(std::string_view fullName) const;
    // Every profile name, the built-in ones first, then in load order.
    const std::vector<std::string>& Names() const { return names_; }
    // The first profile marked is_default_qos, or nullptr.
    const QosProfile* DefaultProfile() const { return default_; }
    // A base name as a profile: as written, else within `library`. nullptr when neither exists.
    const QosProfile* ResolveBase(std::string_view baseName, std::string_view library) const;

    // The QoS of one entity kind that a profile gives an entity of `topic`: the base profile's first,
    // then the profile's first element of that kind whose topic_filter matches (no filter matches
    // every topic), its own base names before its policies. Later values override earlier ones.
    // The result is an element named after the kind ("datareader_qos", ...) holding the policies.
    XmlTree Effective(std::string_view profile, QosKind kind, std::string_view topic = {}) const;
    // The QoS of an entity's own QoS element: its base names (as written) first, then its policies.
    XmlTree Effective(const EntityQos& qos, std::string_view topic = {}) const;

private:
    void Index(const QosProfile& profile);
    // Checks a profile's bases and answers its inheritance depth.
    std::size_t CheckBases(const QosProfile& profile, std::vector<const QosProfile*>& path,
                           std::unordered_map<const QosProfile*, std::size_t>& depths) const;
    void Apply(const QosProfile& profile, QosKind kind, std::string_view topic, XmlTree& into) const;
    void ApplyEntity(const EntityQos& qos, std::string_view library, std::string_view topic, XmlTree& into) const;

    std::shared_ptr<const DdsDefinitions> definitions_;
    std::vector<QosProfile> builtins_;
    std::unordered_map<std::string, const QosProfile*> byName_;
    std::vector<std::string> names_;
    const QosProfile* default_ = nullptr;
};

}  // namespace mw
