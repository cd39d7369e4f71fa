#include "middleware/transport/keys/SerializedKey.h"

#include <algorithm>
#include <cstdio>

#include "middleware/cdr/Cdr.h"

namespace mw {

namespace {

// Whether a value of the type can hold a wide character anywhere.
bool HoldsWideCharacters(const DynamicType& type)
{
    const DynamicType& t = *ResolveType(&type);
    switch (t.Kind()) {
    case TypeKind::CHAR16:
    case TypeKind::WSTRING: return true;
    case TypeKind::STRUCTURE:
    case TypeKind::UNION:
        if (t.Kind() == TypeKind::UNION && HoldsWideCharacters(*t.DiscriminatorType())) return true;
        for (const auto& m : t.AllMembers())
            if (HoldsWideCharacters(*m.type)) return true;
        return false;
    case TypeKind::ARRAY:
    case TypeKind::SEQUENCE: return HoldsWideCharacters(*t.ElementType());
    default: return false;
    }
}

// The type of a structure's serialized key: its key members (all members of a structure without key)
// by member id, a structure among them by its own key, with no delimiter or optional flag.
DynamicTypePtr KeyOnlyType(const DynamicType& type, int depth)
{
    if (depth > kMaxCdrNesting) throw CdrError("key nested deeper than " + std::to_string(kMaxCdrNesting) + " levels", 0);
    std::vector<MemberDescriptor> members;
    for (const auto& m : type.AllMembers()) {
        if (type.IsKeyed() && !m.isKey) continue;
        MemberDescriptor key;
        key.name = m.name;
        key.id = m.id;
        const auto resolved = m.type->Resolved();
        key.type = resolved->Kind() == TypeKind::STRUCTURE ? KeyOnlyType(*resolved, depth + 1) : m.type;
        members.push_back(std::move(key));
    }
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return DynamicType::Structure(type.Name(), std::move(members));
}

// Copies the members of a value of KeyOnlyType into the same members of a sample of the full type.
void CopyKeyMembers(const DynamicData& key, DynamicData& holder)
{
    for (const auto& m : key.Type().AllMembers()) {
        const DynamicData& value = key.Value(ById(m.id));
        if (value.Kind() == TypeKind::STRUCTURE && &value.Type() != &holder.Value(ById(m.id)).Type())
            CopyKeyMembers(value, holder.Loan(ById(m.id)));
        else
            holder.SetValue(ById(m.id), value);
    }
}

// Copies the key members of a sample of the full type into a value of its KeyOnlyType.
void CopyToKey(const DynamicData& sample, DynamicData& key)
{
    for (const auto& m : key.Type().AllMembers()) {
        const DynamicData& value = sample.Value(ById(m.id));
        if (value.Kind() == TypeKind::STRUCTURE)
            CopyToKey(value, key.Loan(ById(m.id)));
        else
            key.SetValue(ById(m.id), value);
    }
}

const DynamicType& KeyedStructure(const DynamicTypePtr& type)
{
    const DynamicType& t = *ResolveType(type.get());
    if (t.Kind() != TypeKind::STRUCTURE || !t.IsKeyed()) throw CdrError("type " + type->Name() + " has no key", 0);
    return t;
}

}  // namespace

namespace {

// The key members of a serialized key as a value of the type's KeyOnlyType.
DynamicData KeyOfSerializedKey(const DynamicType& keyed, std::span<const std::uint8_t> serializedKey, std::uint8_t wideCharSize)
{
    if (serializedKey.size() < 4) throw CdrError("serialized key shorter than its 4-byte encapsulation header", 0);
    const auto id = static_cast<std::uint16_t>(serializedKey[0] << 8 | serializedKey[1]);
    const auto encoding = EncodingOf(id);
    if (!encoding) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%04x", id);
        throw CdrError(std::string("unsupported encapsulation id ") + hex + " of a serialized key", 0);
    }
    DynamicData key(KeyOnlyType(keyed, 0));
    DecodeCdrBody(serializedKey.subspan(4), *encoding, key, CdrOptions{wideCharSize});
    return key;
}

// `hash` with wide characters read as 2-byte units first and, for a type that holds any, as Fast DDS
// 2.x's 4-byte units second.
template <class Hash>
std::array<std::uint8_t, 16> WithEitherWideCharSize(const DynamicTypePtr& type, const Hash& hash)
{
    try {
        return hash(std::uint8_t{2});
    } catch (const CdrError&) {
        // The second width can only help where a wide character is read: otherwise the second decode
        // would repeat the first one's work and its failure.
        if (!HoldsWideCharacters(*type)) throw;
        return hash(std::uint8_t{4});
    }
}

}  // namespace

std::array<std::uint8_t, 16> KeyHashOfSerialized(const DynamicTypePtr& type, std::span<const std::uint8_t> bytes)
{
    return WithEitherWideCharSize(type, [&](std::uint8_t wide) { return ComputeKeyHash(FromCdrBuffer(type, bytes, CdrOptions{wide})); });
}

bool FillKeyMembers(std::span<const std::uint8_t> keySource, std::uint8_t wideCharSize, DynamicData& holder)
{
    const auto& type = holder.Type();
    if (keySource.empty() || type.Kind() != TypeKind::STRUCTURE || !type.IsKeyed()) return false;
    CopyKeyMembers(KeyOfSerializedKey(type, keySource, wideCharSize), holder);
    return true;
}

DynamicData SampleOfSerializedKey(const DynamicTypePtr& type, std::span<const std::uint8_t> serializedKey,
                                  std::uint8_t wideCharSize)
{
    const DynamicType& keyed = KeyedStructure(type);
    DynamicData sample(keyed.shared_from_this());
    CopyKeyMembers(KeyOfSerializedKey(keyed, serializedKey, wideCharSize), sample);
    return sample;
}

std::optional<DynamicData> SampleOfKeyHash(const DynamicTypePtr& type, const std::array<std::uint8_t, 16>& hash)
{
    const DynamicType& t = *ResolveType(type.get());
    if (t.Kind() != TypeKind::STRUCTURE || !t.IsKeyed() || !KeyHashHoldsKey(t)) return std::nullopt;
    DynamicData key(KeyOnlyType(t, 0));
    // The key hash input: big-endian XCDR2, zero-padded.
    DecodeCdrPrefix(hash, Encoding{CdrVersion::XCDR2, false}, key);
    DynamicData sample(t.shared_from_this());
    CopyKeyMembers(key, sample);
    return sample;
}

std::vector<std::uint8_t> KeySourceOf(const DynamicData& sample, std::uint8_t wideCharSize)
{
    const DynamicType& keyed = *ResolveType(&sample.Type());
    if (keyed.Kind() != TypeKind::STRUCTURE || !keyed.IsKeyed()) return {};
    DynamicData key(KeyOnlyType(keyed, 0));
    CopyToKey(sample, key);
    return ToCdrBuffer(key, Encoding{CdrVersion::XCDR1, true}, CdrOptions{wideCharSize});
}

std::vector<std::uint8_t> KeySourceOfSerialized(const DynamicTypePtr& type, std::span<const std::uint8_t> serialized,
                                                std::uint8_t wideCharSize)
{
    return KeySourceOf(FromCdrBuffer(type, serialized, CdrOptions{wideCharSize}), wideCharSize);
}

}  // namespace mw
