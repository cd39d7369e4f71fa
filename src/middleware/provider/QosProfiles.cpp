/*
 * Indexes the built-in profile names and the loaded QoS profiles by "library::name", checks them
 * once at construction, and then composes the QoS an entity of one kind gets. The constructor
 * fills builtins_, indexes every profile into byName_ and names_, and then walks the inheritance
 * of each loaded profile through CheckBases, sharing one depth memo across all of them. Effective
 * hands off to Apply. Apply applies a profile's base first, then ApplyEntity for the profile's
 * first matching element. ApplyEntity applies that element's base names before its own policies,
 * so each later layer overrides earlier ones through XmlTree::Overlay.
 */
#include "middleware/provider/QosProfiles.h"

#include <algorithm>

#include <fnmatch.h>

#include "middleware/provider/BuiltinQosProfiles.h"

namespace mw {

namespace {

bool TopicMatches(const std::string& filter, std::string_view topic) {
    // An empty filter matches every topic; otherwise it is an fnmatch glob with no flags, so
    // "Sensor*" matches "SensorA". The topic is copied because fnmatch needs a null-terminated
    // string.
    return filter.empty() || fnmatch(filter.c_str(), std::string(topic).c_str(), 0) == 0;
}

// The base names a profile depends on: its own and those of its entity QoS elements.
std::vector<std::string> BasesOf(const QosProfile& profile) {
    std::vector<std::string> bases;
    if (!profile.baseName.empty()) bases.push_back(profile.baseName);
    // The profile's own base comes first, then each element's bases in order. Duplicates are kept;
    // the depth memo in CheckBases makes repeats cheap.
    for (const auto& qos : profile.qos) bases.insert(bases.end(), qos.baseNames.begin(), qos.baseNames.end());
    return bases;
}

// Resolution recurses once per inheritance level, so the levels are bounded.
[[noreturn]] void TooDeep(const QosProfile& profile) {
    throw XmlConfigError(profile.location + ": <qos_profile>: profile " + profile.FullName() +
                         " inherits through more than " + std::to_string(QosProfiles::kMaxInheritanceDepth) +
                         " levels");
}

}  // namespace

QosProfiles::QosProfiles(std::shared_ptr<const DdsDefinitions> definitions) : definitions_(std::move(definitions)) {
    for (const auto& fullName : BuiltinQosProfileNames()) {
        // The name is split at the first "::", so "Lib::Prof" gives library "Lib" and name "Prof".
        const auto separator = fullName.find("::");
        QosProfile builtin;
        builtin.library = fullName.substr(0, separator);
        builtin.name = fullName.substr(separator + 2);
        builtin.location = "built-in";
        builtins_.push_back(std::move(builtin));
    }
    // builtins_ is complete before anything is indexed because byName_ keeps pointers into it, and
    // a later push_back could reallocate them. Indexing built-ins first also lists them first in
    // names_ and makes a loaded profile with a built-in name fail as defined twice.
    for (const auto& builtin : builtins_) Index(builtin);
    for (const auto& library : definitions_->qosLibraries)
        for (const auto& profile : library.profiles) Index(profile);
    // Memo of finished depths, kept across all starting profiles, so a base shared by many
    // profiles is checked once.
    std::unordered_map<const QosProfile*, std::size_t> depths;
    for (const auto& library : definitions_->qosLibraries) {
        for (const auto& profile : library.profiles) {
            std::vector<const QosProfile*> path;
            CheckBases(profile, path, depths);
        }
    }
}

void QosProfiles::Index(const QosProfile& profile) {
    const auto fullName = profile.FullName();
    if (!byName_.emplace(fullName, &profile).second)
        throw XmlConfigError(profile.location + ": <qos_profile>: profile " + fullName + " is defined twice");
    names_.push_back(fullName);
    // Only the first profile marked is_default_qos in index order is kept; later ones are ignored.
    if (profile.isDefaultQos && !default_) default_ = &profile;
}

const QosProfile* QosProfiles::Find(std::string_view fullName) const {
    auto it = byName_.find(std::string(fullName));
    return it == byName_.end() ? nullptr : it->second;
}

const QosProfile* QosProfiles::ResolveBase(std::string_view baseName, std::string_view library) const {
    // Tries the name as written first, then within the referring library: base "Base" in library
    // "L" tries "Base", then "L::Base".
    if (const auto* profile = Find(baseName)) return profile;
    return Find(std::string(library) + "::" + std::string(baseName));
}

std::size_t QosProfiles::CheckBases(const QosProfile& profile, std::vector<const QosProfile*>& path,
                                    std::unordered_map<const QosProfile*, std::size_t>& depths) const {
    if (auto known = depths.find(&profile); known != depths.end()) return known->second;
    // A profile already on the current path means a cycle: A inherits B, B inherits A, and the
    // second visit to A throws.
    if (std::find(path.begin(), path.end(), &profile) != path.end())
        throw XmlConfigError(profile.location + ": <qos_profile>: profile " + profile.FullName() +
                             " inherits from itself");
    // The error names the chain's first profile, which is where the over-long inheritance was
    // reached from.
    if (path.size() > kMaxInheritanceDepth) TooDeep(*path.front());
    path.push_back(&profile);
    std::size_t depth = 0;
    for (const auto& base : BasesOf(profile)) {
        const auto* resolved = ResolveBase(base, profile.library);
        if (!resolved)
            throw XmlConfigError(profile.location + ": <qos_profile>: base_name '" + base + "' of profile " +
                                 profile.FullName() + " is not a known QoS profile");
        // A profile's depth is one more than its deepest base: with C from B from A, A is 0, B is
        // 1 and C is 2.
        depth = std::max(depth, CheckBases(*resolved, path, depths) + 1);
    }
    if (depth > kMaxInheritanceDepth) TooDeep(profile);
    path.pop_back();
    // Recorded only after every base resolved, so memoized profiles are known to be valid.
    depths.emplace(&profile, depth);
    return depth;
}

XmlTree QosProfiles::Effective(std::string_view profile, QosKind kind, std::string_view topic) const {
    const auto* found = Find(profile);
    // This error carries no location, since the name comes from the caller rather than a document.
    if (!found) throw XmlConfigError("unknown QoS profile '" + std::string(profile) + "'");
    XmlTree result;
    result.name = QosElementName(kind);
    Apply(*found, kind, topic, result);
    return result;
}

XmlTree QosProfiles::Effective(const EntityQos& qos, std::string_view topic) const {
    XmlTree result;
    result.name = QosElementName(qos.kind);
    // The empty library makes ApplyEntity look its base names up only as written.
    ApplyEntity(qos, {}, topic, result);
    return result;
}

void QosProfiles::Apply(const QosProfile& profile, QosKind kind, std::string_view topic, XmlTree& into) const {
    // Checked acyclic and resolvable when the profiles were indexed.
    if (!profile.baseName.empty()) Apply(*ResolveBase(profile.baseName, profile.library), kind, topic, into);
    for (const auto& qos : profile.qos) {
        if (qos.kind == kind && TopicMatches(qos.topicFilter, topic)) {
            ApplyEntity(qos, profile.library, topic, into);
            // Only the first element of the kind whose filter matches applies; later matching
            // elements are ignored.
            return;
        }
    }
}

void QosProfiles::ApplyEntity(const EntityQos& qos, std::string_view library, std::string_view topic,
                              XmlTree& into) const {
    for (const auto& base : qos.baseNames) {
        // Inside a profile, bases also resolve within its library; a standalone entity QoS uses
        // names as written.
        const auto* profile = library.empty() ? Find(base) : ResolveBase(base, library);
        if (!profile)
            throw XmlConfigError(qos.location + ": <" + QosElementName(qos.kind) + ">: base_name '" + base +
                                 "' is not a known QoS profile");
        Apply(*profile, qos.kind, topic, into);
    }
    for (const auto& policy : qos.policies) {
        // A policy already present merges into the existing one; a new one is appended, so
        // policies keep the order they first appeared in.
        if (auto* mine = into.Child(policy.name))
            mine->Overlay(policy);
        else
            into.children.push_back(policy);
    }
}

}  // namespace mw
