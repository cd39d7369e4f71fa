/*
 * Turns the children of a DDS-XML types element into registered types and constants in one pass in
 * document order, so a definition can use only what precedes it. WalkScope dispatches each element
 * to a Define method, which reads attributes through helpers such as DeclaredType, IntegerValue
 * and Label, builds the type with a DynamicType factory via Built, and hands it to Register for
 * depth checks and insertion into the registry. The full name of the struct, union or typedef
 * being defined sits in defining_ while its parts are read, so ResolveType can refuse
 * self-reference. Errors go through Fail with the offending node.
 */
#include "middleware/xml/TypeBuilder.h"

#include <array>

#include "middleware/xml/BasicTypeNames.h"
#include "middleware/xml/XmlValues.h"

namespace mw {

namespace {

// Nested modules deeper than this are refused: the walk recurses once per module.
constexpr std::size_t kMaxModuleDepth = 100;

// Recognised DDS-XML constructs the builder refuses with a specific message instead of the generic
// unexpected-element error.
constexpr std::array<std::string_view, 6> kUnsupportedConstructs{"bitmask",          "bitset",      "valuetype",
                                                                 "sparse_valuetype", "forward_dcl", "annotation"};

bool IsElement(const pugi::xml_node& node) { return node.type() == pugi::node_element; }

// A missing attribute yields an empty view, which the callers treat as absent.
std::string_view Attr(const pugi::xml_node& node, const char* name) { return node.attribute(name).as_string(); }

// Strips spaces, tabs and line breaks from both ends; text of only whitespace gives an empty
// string.
std::string Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// The integer kinds a const may have: only these go through IntegerValue and FitsKind in
// DefineConst; BOOLEAN and the character kinds are not included.
bool IsIntegral(TypeKind kind) {
    switch (kind) {
        case TypeKind::BYTE:
        case TypeKind::INT16:
        case TypeKind::UINT16:
        case TypeKind::INT32:
        case TypeKind::UINT32:
        case TypeKind::INT64:
        case TypeKind::UINT64:
            return true;
        default:
            return false;
    }
}

// Restores the name of the type being defined when a definition ends, also by an exception.
class DefiningGuard {
public:
    // Sets the slot for the guard's lifetime and clears it on scope exit, unwinding included, so a
    // failed definition leaves no stale name for ResolveType to compare against.
    DefiningGuard(std::string& slot, std::string name) : slot_(slot) { slot_ = std::move(name); }
    ~DefiningGuard() { slot_.clear(); }
    DefiningGuard(const DefiningGuard&) = delete;
    DefiningGuard& operator=(const DefiningGuard&) = delete;

private:
    std::string& slot_;
};

}  // namespace

// Runs a DynamicType factory and passes any TypeError it throws to Fail with the XML node, so the
// error is reported against the definition's node rather than escaping as TypeError.
template <typename Factory>
DynamicTypePtr TypeBuilder::Built(const pugi::xml_node& node, Factory&& make) const {
    try {
        return make();
    } catch (const TypeError& e) {
        Fail(node, e.what());
    }
}

TypeBuilder::TypeBuilder(TypeRegistry& registry, IncludeHandler onInclude)
    : registry_(registry), onInclude_(std::move(onInclude)) {}

// source_ is kept for the include handler, which receives it with each top-level include element;
// the scope starts empty, so top-level names are unqualified.
void TypeBuilder::Build(const XmlSource& source, const pugi::xml_node& types) {
    source_ = &source;
    ModuleScope scope;
    WalkScope(types, scope, true);
}

// Each definition is registered as soon as it is read, so document order decides what later
// references can see.
void TypeBuilder::WalkScope(const pugi::xml_node& scopeNode, ModuleScope& scope, bool topLevel) {
    for (const auto& child : scopeNode.children()) {
        if (!IsElement(child)) continue;
        const std::string_view element = child.name();
        if (element == "module") {
            // The check comes before the push, so at most kMaxModuleDepth modules nest; one more
            // fails before the recursion goes deeper.
            if (scope.size() >= kMaxModuleDepth)
                Fail(child, "modules nested deeper than " + std::to_string(kMaxModuleDepth) + " levels");
            // Module names go through NameOf, so a module named with "::" is refused like any
            // other definition.
            scope.push_back(NameOf(child));
            WalkScope(child, scope, false);
            scope.pop_back();
        } else if (element == "struct") {
            DefineStruct(child, scope);
        } else if (element == "union") {
            DefineUnion(child, scope);
        } else if (element == "enum") {
            DefineEnum(child, scope);
        } else if (element == "typedef") {
            DefineTypedef(child, scope);
        } else if (element == "const") {
            DefineConst(child, scope);
        } else if (element == "include" && topLevel) {
            onInclude_(*source_, child);
        } else if (element == "directive") {
            continue;  // code-generation hints; they define nothing
        } else if (std::find(kUnsupportedConstructs.begin(), kUnsupportedConstructs.end(), element) !=
                   kUnsupportedConstructs.end()) {
            Fail(child, std::string(element) + " definitions are not supported");
        } else {
            Fail(child, "unexpected element in <" + std::string(scopeNode.name()) + ">");
        }
    }
}

// Qualify joins scope and name with "::", so a name holding "::" would read as a scoped name; it
// is refused, as is an empty or missing name.
std::string TypeBuilder::NameOf(const pugi::xml_node& node) const {
    const std::string name(Attr(node, "name"));
    if (name.empty()) Fail(node, "missing attribute 'name'");
    if (name.find("::") != std::string::npos) Fail(node, "name '" + name + "' must not contain '::'");
    return name;
}

// An absent attribute means false; a present one must be a value ParseXmlBoolean accepts, else the
// definition fails.
bool TypeBuilder::Flag(const pugi::xml_node& node, const char* attribute) const {
    const auto attr = node.attribute(attribute);
    if (!attr) return false;
    const auto value = ParseXmlBoolean(attr.as_string());
    if (!value)
        Fail(node, std::string("attribute '") + attribute + "' must be true or false, not '" + attr.as_string() + "'");
    return *value;
}

void TypeBuilder::Register(const pugi::xml_node& node, const std::string& fullName, DynamicTypePtr type) {
    // Deeper types could be neither decoded nor dissected, and building their samples would recurse
    // without bound.
    const TypeDepth depth = MeasureDepth(*type, depths_);
    if (depth.containers > kMaxContainerNesting)
        Fail(node, "type " + fullName + " nests structures, unions, arrays and sequences " +
                       std::to_string(depth.containers) + " levels deep; at most " +
                       std::to_string(kMaxContainerNesting) + " are supported");
    if (depth.steps > kMaxTypeSteps)
        Fail(node, "type " + fullName + " is nested " + std::to_string(depth.steps) +
                       " levels deep through members, elements, base types and typedefs; at most " +
                       std::to_string(kMaxTypeSteps) + " are supported");
    // The registry's own refusals become Fail on this node.
    try {
        registry_.Add(fullName, std::move(type));
    } catch (const XmlTypeError& e) {
        Fail(node, e.what());
    }
}

// No attribute, or an empty one, means final.
Extensibility TypeBuilder::ExtensibilityOf(const pugi::xml_node& node) const {
    const std::string_view text = Attr(node, "extensibility");
    if (text.empty() || text == "final") return Extensibility::FINAL;
    if (text == "appendable") return Extensibility::APPENDABLE;
    if (text == "mutable") return Extensibility::MUTABLE;
    Fail(node, "extensibility must be final, appendable or mutable, not '" + std::string(text) + "'");
}

// Tries a literal first, then a constant looked up with the same scoping rules as type references;
// the first candidate that names a constant decides, so a non-integer constant there fails without
// outer scopes being tried. DefineConst stores integral constants as decimal text and booleans as
// "1" or "0", so ParseInteger sees them in that form; enumeration constants keep their literal
// text.
std::int64_t TypeBuilder::IntegerValue(const pugi::xml_node& node, const char* attribute, std::string_view text,
                                       const ModuleScope& scope) const {
    const std::string trimmed = Trimmed(text);
    if (auto value = ParseInteger(trimmed)) return *value;
    for (const auto& candidate : LookupCandidates(trimmed, scope)) {
        if (const auto* constant = registry_.FindConstant(candidate)) {
            if (auto value = ParseInteger(constant->value)) return *value;
            Fail(node, std::string("attribute '") + attribute + "': constant " + candidate + " is not an integer");
        }
    }
    Fail(node, std::string("attribute '") + attribute + "': '" + std::string(text) +
                   "' is neither an integer nor a known constant");
}

// -1 means unbounded, while 0 and other negatives fail; since kUnbounded is 2147483647, an
// explicit bound of 2147483647 comes out the same as -1.
std::uint32_t TypeBuilder::Bound(const pugi::xml_node& node, const char* attribute, const ModuleScope& scope) const {
    const auto value = IntegerValue(node, attribute, Attr(node, attribute), scope);
    if (value == -1) return kUnbounded;
    if (value <= 0 || value > static_cast<std::int64_t>(kUnbounded))
        Fail(node, std::string("attribute '") + attribute + "' must be -1 (unbounded) or 1 to 2147483647, not " +
                       std::to_string(value));
    return static_cast<std::uint32_t>(value);
}

// arrayDimensions is a comma-separated list, each item an integer or a constant; "2,3" gives {2,
// 3}: start 0 finds the comma at 1 and reads "2", start 2 finds no comma so min clamps to size 3
// and reads "3", and start 4 ends the loop.
std::vector<std::uint32_t> TypeBuilder::Dimensions(const pugi::xml_node& node, const ModuleScope& scope) const {
    const std::string_view text = Attr(node, "arrayDimensions");
    std::vector<std::uint32_t> dimensions;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto comma = std::min(text.find(',', start), text.size());
        const auto value = IntegerValue(node, "arrayDimensions", text.substr(start, comma - start), scope);
        if (value <= 0 || value > static_cast<std::int64_t>(kUnbounded))
            Fail(node, "array dimension must be 1 to 2147483647, not " + std::to_string(value));
        dimensions.push_back(static_cast<std::uint32_t>(value));
        start = comma + 1;
    }
    return dimensions;
}

// Candidates are tried innermost first, and each is compared with defining_ before the registry,
// so while A::T is being defined a relative reference T inside A fails as self-reference even if a
// top-level T exists.
DynamicTypePtr TypeBuilder::ResolveType(const pugi::xml_node& node, std::string_view reference,
                                        const ModuleScope& scope) {
    for (const auto& candidate : LookupCandidates(reference, scope)) {
        if (candidate == defining_)
            Fail(node, "type " + defining_ + " refers to itself; recursive types are not supported");
        if (auto type = registry_.Find(candidate)) return type;
    }
    Fail(node, "unknown type '" + std::string(reference) + "' (a type must be defined before it is used)");
}

// The base type comes from the type attribute, a basic name or a nonBasic reference;
// sequenceMaxLength then wraps it in a sequence and arrayDimensions wraps that in an array, so a
// member with both is an array of sequences.
DynamicTypePtr TypeBuilder::DeclaredType(const pugi::xml_node& node, const ModuleScope& scope) {
    const std::string_view typeName = Attr(node, "type");
    if (typeName.empty()) Fail(node, "missing attribute 'type'");
    if (node.attribute("mapKeyType") || node.attribute("mapMaxLength")) Fail(node, "map types are not supported");
    DynamicTypePtr type;
    const bool hasStringBound = static_cast<bool>(node.attribute("stringMaxLength"));
    if (typeName == "nonBasic") {
        const std::string_view reference = Attr(node, "nonBasicTypeName");
        if (reference.empty()) Fail(node, "type nonBasic needs attribute 'nonBasicTypeName'");
        type = ResolveType(node, reference, scope);
        if (hasStringBound) Fail(node, "stringMaxLength applies only to string and wstring members");
    } else {
        const auto kind = BasicTypeKind(typeName);
        if (!kind) Fail(node, "unknown type name '" + std::string(typeName) + "'");
        // The string bound is read before the kind is checked, so a malformed stringMaxLength on a
        // non-string member is reported as a bad bound.
        const std::uint32_t bound = hasStringBound ? Bound(node, "stringMaxLength", scope) : kUnbounded;
        if (*kind == TypeKind::STRING) {
            type = DynamicType::String(bound);
        } else if (*kind == TypeKind::WSTRING) {
            type = DynamicType::WString(bound);
        } else {
            if (hasStringBound) Fail(node, "stringMaxLength applies only to string and wstring members");
            type = DynamicType::Primitive(*kind);
        }
    }
    if (node.attribute("sequenceMaxLength")) {
        const auto bound = Bound(node, "sequenceMaxLength", scope);
        type = Built(node, [&] { return DynamicType::Sequence(type, bound); });
    }
    if (node.attribute("arrayDimensions")) {
        auto dimensions = Dimensions(node, scope);
        type = Built(node, [&] { return DynamicType::Array(type, std::move(dimensions)); });
    }
    return type;
}

// Key, optional and mustUnderstand are false when absent; the id stays kAutoId unless given.
MemberDescriptor TypeBuilder::Member(const pugi::xml_node& node, const ModuleScope& scope) {
    MemberDescriptor member;
    member.name = NameOf(node);
    member.type = DeclaredType(node, scope);
    member.isKey = Flag(node, "key");
    member.isOptional = Flag(node, "optional");
    member.isMustUnderstand = Flag(node, "mustUnderstand");
    if (node.attribute("id")) {
        const auto id = IntegerValue(node, "id", Attr(node, "id"), scope);
        // Ids run from 0 to kAutoId - 1; kAutoId itself is kept for ids the factories assign.
        if (id < 0 || id >= static_cast<std::int64_t>(kAutoId))
            Fail(node, "member id " + std::to_string(id) + " is out of range");
        member.id = static_cast<std::uint32_t>(id);
    }
    return member;
}

void TypeBuilder::DefineStruct(const pugi::xml_node& node, const ModuleScope& scope) {
    const std::string fullName = Qualify(scope, NameOf(node));
    // Held while the base and members are resolved, so a member or base naming this struct is
    // caught by ResolveType.
    DefiningGuard guard(defining_, fullName);
    DynamicTypePtr base;
    if (const std::string_view baseName = Attr(node, "baseType"); !baseName.empty()) {
        base = ResolveType(node, baseName, scope);
        // The base may be a typedef of a struct; Resolved follows the alias chain before the kind
        // test.
        if (base->Resolved()->Kind() != TypeKind::STRUCTURE)
            Fail(node, "base type " + base->Name() + " is not a struct");
    }
    // An absent autoid and "sequential" pass; any other value fails.
    if (const std::string_view autoid = Attr(node, "autoid"); !autoid.empty() && autoid != "sequential")
        Fail(node, "autoid '" + std::string(autoid) + "' is not supported");
    const auto extensibility = ExtensibilityOf(node);
    std::vector<MemberDescriptor> members;
    for (const auto& child : node.children()) {
        // Directives and non-element nodes are skipped; every other child must be a member
        // element, kept in document order.
        if (!IsElement(child) || std::string_view(child.name()) == "directive") continue;
        if (std::string_view(child.name()) != "member") Fail(child, "unexpected element in <struct>");
        members.push_back(Member(child, scope));
    }
    Register(node, fullName,
             Built(node, [&] { return DynamicType::Structure(fullName, std::move(members), base, extensibility); }));
}

// Turns a case label into the integer the union stores, by discriminator kind: enumerations by
// enumerator name, booleans by word or digit, characters by quoted character or integer, integers
// by IntegerValue; only the last two are range-checked with FitsKind.
std::int64_t TypeBuilder::Label(const pugi::xml_node& node, std::string_view text, const DynamicTypePtr& discriminator,
                                const ModuleScope& scope) const {
    const auto disc = discriminator->Resolved();
    const TypeKind kind = disc->Kind();
    const std::string trimmed = Trimmed(text);
    if (kind == TypeKind::ENUMERATION) {
        // Only the part after the last "::" is matched, so "Color::RED" and "RED" name the same
        // enumerator.
        const auto separator = trimmed.rfind("::");
        const std::string_view name = separator == std::string::npos ? std::string_view(trimmed)
                                                                     : std::string_view(trimmed).substr(separator + 2);
        if (const auto* enumerator = disc->FindEnumerator(name)) return enumerator->value;
        Fail(node, "'" + trimmed + "' is not an enumerator of " + disc->Name());
    }
    if (kind == TypeKind::BOOLEAN) {
        if (trimmed == "true" || trimmed == "TRUE" || trimmed == "1") return 1;
        if (trimmed == "false" || trimmed == "FALSE" || trimmed == "0") return 0;
        Fail(node, "'" + trimmed + "' is not a boolean label");
    }
    std::int64_t value = 0;
    if (kind == TypeKind::CHAR8 || kind == TypeKind::CHAR16) {
        std::string_view character(trimmed);
        // The size test of at least 3 keeps a lone quote or an empty pair from being stripped; the
        // quotes are optional, and text that is not one character is read as an integer or
        // constant.
        if (character.size() >= 3 && character.front() == '\'' && character.back() == '\'')
            character = character.substr(1, character.size() - 2);
        if (auto code = SingleCharacter(character))
            value = *code;
        else
            value = IntegerValue(node, "value", trimmed, scope);
    } else {
        value = IntegerValue(node, "value", trimmed, scope);
    }
    if (!FitsKind(value, kind)) Fail(node, "label " + trimmed + " does not fit the discriminator type " + disc->Name());
    return value;
}

// Reads the discriminator and then the cases in order; each case needs exactly one member and at
// least one label or "default", and one case may have both.
void TypeBuilder::DefineUnion(const pugi::xml_node& node, const ModuleScope& scope) {
    const std::string fullName = Qualify(scope, NameOf(node));
    DefiningGuard guard(defining_, fullName);
    const auto extensibility = ExtensibilityOf(node);
    DynamicTypePtr discriminator;
    std::vector<MemberDescriptor> members;
    for (const auto& child : node.children()) {
        if (!IsElement(child) || std::string_view(child.name()) == "directive") continue;
        const std::string_view element = child.name();
        if (element == "discriminator") {
            if (discriminator) Fail(child, "a union has one discriminator");
            discriminator = DeclaredType(child, scope);
            // The kinds that hold integer values are exactly the discriminator kinds.
            if (!FitsKind(0, discriminator->Resolved()->Kind()))
                Fail(child, "discriminator type " + discriminator->Name() +
                                " is not an integer, character, boolean or enumeration type");
            continue;
        }
        if (element != "case") Fail(child, "unexpected element in <union>");
        // Labels are converted against the discriminator type, so it must already be known when
        // the first case is read.
        if (!discriminator) Fail(child, "<discriminator> must come before the cases");
        std::vector<std::int64_t> labels;
        bool isDefault = false;
        pugi::xml_node memberNode;
        for (const auto& part : child.children()) {
            if (!IsElement(part) || std::string_view(part.name()) == "directive") continue;
            const std::string_view partName = part.name();
            if (partName == "caseDiscriminator") {
                if (!part.attribute("value")) Fail(part, "missing attribute 'value'");
                const std::string_view value = Attr(part, "value");
                // "default" is matched before Label, so it marks the default case instead of being
                // read as an enumerator or constant.
                if (value == "default")
                    isDefault = true;
                else
                    labels.push_back(Label(part, value, discriminator, scope));
            } else if (partName == "member") {
                if (memberNode) Fail(part, "a case has one member");
                memberNode = part;
            } else {
                Fail(part, "unexpected element in <case>");
            }
        }
        if (!memberNode) Fail(child, "case without a member");
        if (labels.empty() && !isDefault) Fail(child, "case without a caseDiscriminator");
        auto member = Member(memberNode, scope);
        member.labels = std::move(labels);
        member.isDefaultLabel = isDefault;
        members.push_back(std::move(member));
    }
    // Checked again after the loop for a union with no cases, where the per-case check never ran.
    if (!discriminator) Fail(node, "union without a discriminator");
    Register(node, fullName, Built(node, [&] {
                 return DynamicType::Union(fullName, discriminator, std::move(members), extensibility);
             }));
}

// Enumerators without a value take the previous value plus one, starting at 0: A, then B with
// value "5", then C gives 0, 5, 6.
void TypeBuilder::DefineEnum(const pugi::xml_node& node, const ModuleScope& scope) {
    const std::string fullName = Qualify(scope, NameOf(node));
    std::uint32_t bitBound = 32;
    if (node.attribute("bitBound")) {
        const auto value = IntegerValue(node, "bitBound", Attr(node, "bitBound"), scope);
        if (value < 1 || value > 32) Fail(node, "bitBound must be 1 to 32, not " + std::to_string(value));
        bitBound = static_cast<std::uint32_t>(value);
    }
    std::vector<EnumeratorDescriptor> enumerators;
    std::optional<std::string> defaultLiteral;
    std::int64_t next = 0;
    for (const auto& child : node.children()) {
        if (!IsElement(child) || std::string_view(child.name()) == "directive") continue;
        if (std::string_view(child.name()) != "enumerator") Fail(child, "unexpected element in <enum>");
        EnumeratorDescriptor enumerator;
        enumerator.name = NameOf(child);
        const std::int64_t value =
            child.attribute("value") ? IntegerValue(child, "value", Attr(child, "value"), scope) : next;
        // Each value, given or implicit, must fit the enumeration kind before it is narrowed to
        // int32.
        if (!FitsKind(value, TypeKind::ENUMERATION))
            Fail(child, "enumerator value " + std::to_string(value) + " is out of range");
        enumerator.value = static_cast<std::int32_t>(value);
        next = value + 1;
        // At most one enumerator may carry defaultLiteral; the factory receives its name, or
        // nullopt when none is marked.
        if (Flag(child, "defaultLiteral")) {
            if (defaultLiteral) Fail(child, "more than one default literal");
            defaultLiteral = enumerator.name;
        }
        enumerators.push_back(std::move(enumerator));
    }
    Register(node, fullName, Built(node, [&] {
                 return DynamicType::Enumeration(fullName, std::move(enumerators), defaultLiteral, bitBound);
             }));
}

// The guard makes a typedef naming itself fail in ResolveType; the alias wraps whatever
// DeclaredType builds, sequences and arrays included.
void TypeBuilder::DefineTypedef(const pugi::xml_node& node, const ModuleScope& scope) {
    const std::string fullName = Qualify(scope, NameOf(node));
    DefiningGuard guard(defining_, fullName);
    Register(node, fullName, DynamicType::Alias(fullName, DeclaredType(node, scope)));
}

// Constants are registered with their declared type and value text; integral values are normalized
// to decimal, booleans to "1" or "0", enumeration literals are checked but kept as written, and
// other kinds are stored unchecked.
void TypeBuilder::DefineConst(const pugi::xml_node& node, const ModuleScope& scope) {
    const std::string fullName = Qualify(scope, NameOf(node));
    if (!node.attribute("value")) Fail(node, "missing attribute 'value'");
    const auto type = DeclaredType(node, scope);
    const auto resolved = type->Resolved();
    const std::string_view text = Attr(node, "value");
    XmlConstant constant{type, std::string(text)};
    if (IsIntegral(resolved->Kind())) {
        // IntegerValue lets a constant refer to an earlier one: with N of value 8, a constant M of
        // value "N" is stored as "8".
        const auto value = IntegerValue(node, "value", text, scope);
        if (!FitsKind(value, resolved->Kind()))
            Fail(node, "value " + std::to_string(value) + " does not fit type " + resolved->Name());
        constant.value = std::to_string(value);
    } else if (resolved->Kind() == TypeKind::BOOLEAN) {
        const auto value = ParseXmlBoolean(Trimmed(text));
        if (!value) Fail(node, "'" + std::string(text) + "' is not a boolean value");
        constant.value = *value ? "1" : "0";
    } else if (resolved->Kind() == TypeKind::ENUMERATION) {
        const std::string trimmed = Trimmed(text);
        const auto separator = trimmed.rfind("::");
        if (!resolved->FindEnumerator(separator == std::string::npos ? trimmed : trimmed.substr(separator + 2)))
            Fail(node, "'" + trimmed + "' is not an enumerator of " + resolved->Name());
    }
    // Registry refusals are reported against this node, as in Register.
    try {
        registry_.AddConstant(fullName, std::move(constant));
    } catch (const XmlTypeError& e) {
        Fail(node, e.what());
    }
}

}  // namespace mw
