/*
 * Turns a type processor's column list into an exported TypeInfo. Each column becomes an element
 * whose concrete class follows its type kind. The element then receives the shared fields and
 * documentation and, when the column carries union data, the union member list. DescribeType works
 * on a processor that already exists, while IntrospectType first builds one from a looked-up
 * dynamic type. Both stages log any std::exception with the type name and rethrow it as a
 * runtime_error. The type's byte size sums the elements' memory sizes in 64 bits and saturates.
 */
#include "dissection/TypeIntrospection.h"

#include <stdexcept>

#include "Velorin/Elements.h"
#include "core/log/EngineLog.h"
#include "dissection/SizeArithmetic.h"
#include "dissection/TypeKindNames.h"

using mw::TypeKind;

namespace {

constexpr const char* kWhere = "Velorin::Tessalink::IntrospectType";

std::uint32_t Unsigned(std::int32_t value) { return static_cast<std::uint32_t>(value); }

// A column without a length exports length 0.
std::uint32_t LengthOf(const Column& column) { return column.length ? Unsigned(*column.length) : 0; }

// Picks the element subclass from the column's type kind. Kinds not listed here, such as
// primitives, get a plain Element. FillCommon sets the shared fields afterwards, whatever the
// subclass.
std::shared_ptr<Velorin::Element> MakeElement(const Column& column) {
    switch (static_cast<TypeKind>(column.typeKind)) {
    case TypeKind::ENUMERATION: {
        auto e = std::make_shared<Velorin::EnumElement>();
        // A column without a data type name exports an empty one.
        e->dataTypeName = column.dataTypeName.value_or("");
        // The map is ordered by value.
        for (const auto& [value, enumerator] : column.enumerators) e->enumMembers.push_back(enumerator);
        return e;
    }
    case TypeKind::UNION: {
        auto e = std::make_shared<Velorin::UnionElement>();
        e->length = LengthOf(column);
        e->dataTypeName = column.dataTypeName.value_or("");
        return e;
    }
    case TypeKind::STRUCTURE: {
        auto e = std::make_shared<Velorin::StructureElement>();
        e->dataTypeName = column.dataTypeName.value_or("");
        // The parent name is set only when the base type is both present and non-null.
        if (column.baseType && *column.baseType) e->parentDataTypeName = (*column.baseType)->Name();
        return e;
    }
    case TypeKind::ARRAY:
    case TypeKind::SEQUENCE: {
        auto e = std::make_shared<Velorin::CollectionElement>();
        e->length = LengthOf(column);
        // Without a content type only the kind name is set, to "NONE", which is the same text
        // TypeKindToName gives an unknown code.
        if (column.contentType && *column.contentType) {
            const auto kind = static_cast<std::int32_t>((*column.contentType)->Kind());
            e->contentTypeKind = TypeKindToElementTypeKind(kind);
            e->contentTypeKindName = TypeKindToName(kind);
        } else {
            e->contentTypeKindName = "NONE";
        }
        return e;
    }
    case TypeKind::STRING:
    case TypeKind::WSTRING: {
        auto e = std::make_shared<Velorin::StringElement>();
        e->length = Unsigned(ValueOf(column.length));
        return e;
    }
    default: return std::make_shared<Velorin::Element>();
    }
}

// Copies the fields that every element kind shares. The documentation fields come from the
// column's metadata. A column without metadata leaves them at their defaults and logs a warning
// naming its plain long member name.
void FillCommon(Velorin::Element& e, const Column& column) {
    e.name = column.name;
    e.nestedName = column.nestedName;
    e.fullName = column.longMemberName;
    e.id = Unsigned(column.id);
    e.nestedIds.assign(column.nestedIds.begin(), column.nestedIds.end());
    e.level = Unsigned(column.level);
    e.isKey = column.isKey;
    e.isOptional = column.isOptional;
    e.isMetadata = column.isMetadata;
    e.typeKind = TypeKindToElementTypeKind(column.typeKind);
    e.typeKindName = TypeKindToName(column.typeKind);
    e.memoryByteSize = Unsigned(column.memoryByteSize);
    e.networkByteSize = Unsigned(column.networkByteSize);
    e.sequenceNotation = column.sequenceNotation;
    e.unionLabels = column.unionLabels;
    if (column.metadata) {
        e.userComment = column.metadata->userComment;
        e.min = column.metadata->min;
        e.max = column.metadata->max;
        e.unit = column.metadata->unit;
        e.defaultValue = column.metadata->defaultValue;
    } else {
        VT_LOG(Velorin::warning, "no xml metadata found for " + column.plainLongMemberName);
    }
}

// A union's member list goes on its discriminator element, recognised by the union data it carries
// (a structure member that happens to be named "discriminator" has none).
void FillUnionMembers(Velorin::Element& e, const Column& column) {
    if (!column.unionMembers) return;
    // Each label gives one info entry. A member with labels 1 and 2 yields two entries with the
    // same id and name, and a member with no labels yields none.
    for (const auto& [id, record] : *column.unionMembers) {
        // A member with no type, or a null one, is passed on as kind code 0.
        const std::int32_t kind =
            record.memberType && *record.memberType ? static_cast<std::int32_t>((*record.memberType)->Kind()) : 0;
        for (std::int32_t label : record.labels) {
            Velorin::UnionMemberInfo info;
            info.id = id;
            info.label = label;
            info.name = record.name;
            info.userComment = record.userComment;
            info.contentTypeKind = TypeKindToElementTypeKind(kind);
            info.contentTypeKindName = TypeKindToName(kind);
            e.unionMembersInfo.push_back(std::move(info));
        }
    }
}

}  // namespace

// Elements keep the column order. elementsCount counts only non-metadata elements, but byteSize
// adds every element's memory size, metadata included. For example, memory sizes 4, 8 and
// 2147483647 total 2147483659 in 64 bits, which clamps to 2147483647.
Velorin::TypeInfo DescribeType(const TypeProcessor& processor) {
    Velorin::TypeInfo info;
    info.name = processor.typeName;
    info.isNested = false;
    std::int64_t byteSize = 0;
    for (const auto& column : *processor.columns) {
        auto element = MakeElement(*column);
        FillCommon(*element, *column);
        FillUnionMembers(*element, *column);
        if (!element->isMetadata) ++info.elementsCount;
        byteSize += element->memoryByteSize;
        info.structure.push_back(std::move(element));
    }
    info.byteSize = static_cast<std::uint32_t>(SaturateSize(byteSize));
    return info;
}

// The lookup runs inside the first try, so an unknown type name is reported as a dissecting error.
// The logged text carries the kWhere prefix and the thrown text does not. Only std::exception is
// caught, and its original type is replaced by runtime_error.
Velorin::TypeInfo IntrospectType(const std::string& typeName, const DynamicTypeLookup& getDynamicType,
                                 const std::shared_ptr<InternalEngineConfiguration>& configuration) {
    std::shared_ptr<TypeProcessor> processor;
    try {
        processor = std::make_shared<TypeProcessor>(typeName, getDynamicType(typeName), configuration);
    } catch (const std::exception& e) {
        const std::string text = " Error dissecting dynamic type = " + typeName + ". Error = " + e.what();
        VT_LOG(Velorin::error, std::string(kWhere) + text);
        throw std::runtime_error(text);
    }
    try {
        return DescribeType(*processor);
    } catch (const std::exception& e) {
        const std::string text = " Error intropsecting type = " + typeName + ". Error = " + e.what();
        VT_LOG(Velorin::error, std::string(kWhere) + text);
        throw std::runtime_error(text);
    }
}
