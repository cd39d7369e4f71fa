#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Velorin/Element.h"
#include "Velorin/ElementTypeKind.h"
#include "Velorin/Enumerator.h"
#include "Velorin/Export.h"

namespace Velorin {

// A member whose type is a structure.
class VELORIN_TESSALINK_API StructureElement : public Element {
public:
    StructureElement();
    StructureElement(const StructureElement& other);
    StructureElement& operator=(const StructureElement& other);
    ~StructureElement();

    std::string dataTypeName;
    std::string parentDataTypeName;
};

// A member whose type is a string or a wide string.
class VELORIN_TESSALINK_API StringElement : public Element {
public:
    StringElement();
    StringElement(const StringElement& other);
    StringElement& operator=(const StringElement& other);
    ~StringElement();

    std::uint32_t length = 0;
};

// A member whose type is a union.
class VELORIN_TESSALINK_API UnionElement : public Element {
public:
    UnionElement();
    UnionElement(const UnionElement& other);
    UnionElement& operator=(const UnionElement& other);
    ~UnionElement();

    std::uint32_t length = 0;
    std::string dataTypeName;
};

// A member whose type is an enumeration.
class VELORIN_TESSALINK_API EnumElement : public Element {
public:
    EnumElement();
    EnumElement(const EnumElement& other);
    EnumElement& operator=(const EnumElement& other);
    ~EnumElement();

    std::vector<Enumerator> enumMembers;
    std::string dataTypeName;
};

// A member whose type is an array or a sequence.
class VELORIN_TESSALINK_API CollectionElement : public Element {
public:
    CollectionElement();
    CollectionElement(const CollectionElement& other);
    CollectionElement& operator=(const CollectionElement& other);
    ~CollectionElement();

    std::uint32_t length = 0;
    ElementTypeKind contentTypeKind = ElementTypeKind::NONE;
    std::string contentTypeKindName;
};

}  // namespace Velorin
