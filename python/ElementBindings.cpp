// The element family of type introspection. Elements are shared: a Python object, a VectorElement and a
// TypeInfo may hold the same element. An element is shown as the class its typeKind names; since
// Element has no virtual functions, that is only sound while typeKind stays within the element's own
// class, so each class starts with a kind of its own and typeKind refuses a kind of another class.

#include <memory>
#include <string>
#include <vector>

#include "Bindings.h"

namespace velorin_python {

using Velorin::ElementTypeKind;

namespace {

// Pairs the C++ class that an element kind belongs to with that class's Python name. The type hook
// reads `type`; SetTypeKind's error message reads `name`.
struct ElementClass {
    const std::type_info* type;
    const char* name;
};

// Maps each kind to its class. ARRAY and SEQUENCE share CollectionElement, and STRING and WSTRING
// share StringElement. Every kind not listed (NONE, ALIAS, BOOLEAN, the integer, float and char
// kinds) falls to plain Element, so a plain Element may change freely among those.
ElementClass ClassOf(ElementTypeKind kind) {
    switch (kind) {
        case ElementTypeKind::ENUMERATION:
            return {&typeid(Velorin::EnumElement), "EnumElement"};
        case ElementTypeKind::ARRAY:
        case ElementTypeKind::SEQUENCE:
            return {&typeid(Velorin::CollectionElement), "CollectionElement"};
        case ElementTypeKind::STRING:
        case ElementTypeKind::WSTRING:
            return {&typeid(Velorin::StringElement), "StringElement"};
        case ElementTypeKind::UNION:
            return {&typeid(Velorin::UnionElement), "UnionElement"};
        case ElementTypeKind::STRUCTURE:
            return {&typeid(Velorin::StructureElement), "StructureElement"};
        default:
            return {&typeid(Velorin::Element), "Element"};
    }
}

// The change is allowed only when the old and new kinds map to the same class. For example, a
// CollectionElement may go from SEQUENCE to ARRAY. A plain Element with NONE asked for STRUCTURE
// raises TypeError, because that kind names StructureElement.
void SetTypeKind(Velorin::Element& element, ElementTypeKind kind) {
    const ElementClass current = ClassOf(element.typeKind);
    const ElementClass wanted = ClassOf(kind);
    if (current.type != wanted.type) {
        throw py::type_error(std::string(current.name) + ".typeKind cannot be set to " +
                             py::str(py::cast(kind)).cast<std::string>() + ": that kind belongs to " + wanted.name);
    }
    // The kind is written only after the check passes, so the type hook never reports a class that
    // the object is not.
    element.typeKind = kind;
}

// Sets the class's own kind right after construction, so ClassOf already maps the object back to
// Derived the first time Python sees it.
template <class Derived>
std::shared_ptr<Derived> NewElement(ElementTypeKind kind) {
    auto element = std::make_shared<Derived>();
    element->typeKind = kind;
    return element;
}

// Each derived class uses the same shared_ptr holder as its Element base. This lets pybind11
// upcast between them and lets a Python object and the engine's structures share one element.
template <class Derived>
using ElementClassBinding = py::class_<Derived, std::shared_ptr<Derived>, Velorin::Element>;

}  // namespace

void RegisterElementFamily(py::module_& module) {
    using Velorin::Element;
    // The typeKind getter returns a reference with reference_internal, which keeps the element
    // alive while the returned value lives. Writes go through SetTypeKind, so Python cannot give
    // an element a kind of another class.
    py::class_<Element, std::shared_ptr<Element>>(module, "Element")
        .def(py::init([] { return NewElement<Element>(ElementTypeKind::NONE); }))
        .def_readwrite("name", &Element::name)
        .def_readwrite("nestedName", &Element::nestedName)
        .def_readwrite("fullName", &Element::fullName)
        .def_readwrite("id", &Element::id)
        .def_readwrite("nestedIds", &Element::nestedIds)
        .def_readwrite("level", &Element::level)
        .def_readwrite("isKey", &Element::isKey)
        .def_readwrite("isOptional", &Element::isOptional)
        .def_readwrite("isMetadata", &Element::isMetadata)
        .def_property(
            "typeKind", [](Element& element) -> ElementTypeKind& { return element.typeKind; }, &SetTypeKind,
            py::return_value_policy::reference_internal)
        .def_readwrite("typeKindName", &Element::typeKindName)
        .def_readwrite("memoryByteSize", &Element::memoryByteSize)
        .def_readwrite("networkByteSize", &Element::networkByteSize)
        .def_readwrite("sequenceNotation", &Element::sequenceNotation)
        .def_readwrite("unionLabels", &Element::unionLabels)
        // Copies: an item object referring into the list would dangle once the list is reassigned.
        .def_property(
            "unionMembersInfo", [](const Element& element) { return element.unionMembersInfo; },
            [](Element& element, const std::vector<Velorin::UnionMemberInfo>& members) {
                // The whole vector is replaced. Because the getter returns a copy, changing the
                // returned list in place leaves the element unchanged; assigning it back is what
                // updates it.
                element.unionMembersInfo = members;
            })
        .def_readwrite("userComment", &Element::userComment)
        .def_readwrite("min", &Element::min)
        .def_readwrite("max", &Element::max)
        .def_readwrite("unit", &Element::unit)
        .def_readwrite("defaultValue", &Element::defaultValue);

    using Velorin::StructureElement;
    // Starts as STRUCTURE, which is the only kind that maps to StructureElement, so this kind can
    // never be changed.
    ElementClassBinding<StructureElement>(module, "StructureElement")
        .def(py::init([] { return NewElement<StructureElement>(ElementTypeKind::STRUCTURE); }))
        .def_readwrite("dataTypeName", &StructureElement::dataTypeName)
        .def_readwrite("parentDataTypeName", &StructureElement::parentDataTypeName);

    using Velorin::StringElement;
    // Starts as STRING; WSTRING is the only other kind it accepts.
    ElementClassBinding<StringElement>(module, "StringElement")
        .def(py::init([] { return NewElement<StringElement>(ElementTypeKind::STRING); }))
        .def_readwrite("length", &StringElement::length);

    using Velorin::UnionElement;
    // Starts as UNION, the only kind that maps to UnionElement.
    ElementClassBinding<UnionElement>(module, "UnionElement")
        .def(py::init([] { return NewElement<UnionElement>(ElementTypeKind::UNION); }))
        .def_readwrite("length", &UnionElement::length)
        .def_readwrite("dataTypeName", &UnionElement::dataTypeName);

    using Velorin::EnumElement;
    // Starts as ENUMERATION, the only kind that maps to EnumElement.
    ElementClassBinding<EnumElement>(module, "EnumElement")
        .def(py::init([] { return NewElement<EnumElement>(ElementTypeKind::ENUMERATION); }))
        .def_property(
            "enumMembers", [](const EnumElement& element) { return element.enumMembers; },
            [](EnumElement& element, const std::vector<Velorin::Enumerator>& members) {
                // As with unionMembersInfo, the getter returns a copy, so only assigning a whole
                // list changes the members.
                element.enumMembers = members;
            })
        .def_readwrite("dataTypeName", &EnumElement::dataTypeName);

    using Velorin::CollectionElement;
    // Starts as SEQUENCE and may switch to ARRAY.
    ElementClassBinding<CollectionElement>(module, "CollectionElement")
        .def(py::init([] { return NewElement<CollectionElement>(ElementTypeKind::SEQUENCE); }))
        .def_readwrite("length", &CollectionElement::length)
        .def_readwrite("contentTypeKind", &CollectionElement::contentTypeKind)
        .def_readwrite("contentTypeKindName", &CollectionElement::contentTypeKindName);
}

}  // namespace velorin_python

// pybind11 calls this hook when it returns an Element pointer to Python, to find the most-derived
// registered class. It reads only typeKind, which is why SetTypeKind keeps the kind within the
// object's own class.
const void* pybind11::polymorphic_type_hook<Velorin::Element>::get(const Velorin::Element* element,
                                                                    const std::type_info*& type) {
    // For a null pointer, `type` is left as pybind11 passed it and null is returned.
    if (element) {
        // Single non-virtual inheritance: every derived object starts with its Element part, so the
        // address is that of the derived object too.
        type = velorin_python::ClassOf(element->typeKind).type;
    }
    // The address is returned unchanged: with single non-virtual inheritance, no adjustment is
    // needed.
    return element;
}
