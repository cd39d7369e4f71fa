#pragma once

// Shared by every translation unit of the Python module: how each bound class is taken from Python, and
// how a shared element is shown as the class of its kind. Both must be seen before any conversion of
// these types is instantiated.

#include <memory>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl_bind.h>

#include "Velorin/Tessalink.h"

namespace velorin_python {

// Raises TypeError for an object of a bound class whose __init__ has not run (made by __new__ alone): it
// holds no C++ object yet, and the binding library would hand out uninitialised storage in its place.
void RefuseUnconstructed(pybind11::handle object);

}  // namespace velorin_python

namespace pybind11::detail {

// Every class the module binds is taken from Python through one of these two, self included.
template <class T>
class constructed_caster : public type_caster_base<T> {
public:
    bool load(handle source, bool convert) {
        velorin_python::RefuseUnconstructed(source);
        return type_caster_base<T>::load(source, convert);
    }
};

template <class T>
class constructed_shared_caster : public copyable_holder_caster<T, std::shared_ptr<T>> {
public:
    bool load(handle source, bool convert) {
        velorin_python::RefuseUnconstructed(source);
        return copyable_holder_caster<T, std::shared_ptr<T>>::load(source, convert);
    }
};

}  // namespace pybind11::detail

#define VT_BOUND_CLASS(...)                                                                        \
    namespace pybind11::detail {                                                                   \
    template <>                                                                                    \
    class type_caster<__VA_ARGS__> : public constructed_caster<__VA_ARGS__> {};                    \
    }
#define VT_BOUND_SHARED_CLASS(...)                                                                 \
    VT_BOUND_CLASS(__VA_ARGS__)                                                                    \
    namespace pybind11::detail {                                                                   \
    template <>                                                                                    \
    class type_caster<std::shared_ptr<__VA_ARGS__>> : public constructed_shared_caster<__VA_ARGS__> {}; \
    }

VT_BOUND_CLASS(Velorin::Tessalink)
VT_BOUND_SHARED_CLASS(Velorin::Element)
VT_BOUND_SHARED_CLASS(Velorin::StructureElement)
VT_BOUND_SHARED_CLASS(Velorin::StringElement)
VT_BOUND_SHARED_CLASS(Velorin::UnionElement)
VT_BOUND_SHARED_CLASS(Velorin::EnumElement)
VT_BOUND_SHARED_CLASS(Velorin::CollectionElement)
VT_BOUND_SHARED_CLASS(Velorin::DissectedSampleInterface)
VT_BOUND_CLASS(Velorin::TypeBasicInfo)
VT_BOUND_CLASS(Velorin::TypeInfo)
VT_BOUND_CLASS(Velorin::EngineConfiguration)
VT_BOUND_CLASS(Velorin::UnionMemberInfo)
VT_BOUND_CLASS(Velorin::EndpointInfo)
VT_BOUND_CLASS(Velorin::WriterInfo)
VT_BOUND_CLASS(Velorin::ReaderInfo)
VT_BOUND_CLASS(Velorin::Enumerator)
VT_BOUND_CLASS(Velorin::FactoryConfiguration)
VT_BOUND_CLASS(Velorin::LoggerConfiguration)
VT_BOUND_CLASS(Velorin::EngineListener)
VT_BOUND_CLASS(Velorin::EngineOperationMode)
VT_BOUND_CLASS(Velorin::ElementTypeKind)
VT_BOUND_CLASS(Velorin::LogSeverityLevel)
VT_BOUND_CLASS(Velorin::EngineListenerEventsOptions)
VT_BOUND_CLASS(Velorin::BooleanFormat)
VT_BOUND_CLASS(Velorin::CharArrayFormat)
VT_BOUND_CLASS(Velorin::ByteArrayFormat)
VT_BOUND_CLASS(Velorin::EnumFormat)
VT_BOUND_CLASS(Velorin::JsonFieldsOrderingFormat)
// The two list types cross as list classes of their own, never converted to Python lists.
VT_BOUND_CLASS(std::vector<std::string>)
VT_BOUND_CLASS(std::vector<std::shared_ptr<Velorin::Element>>)

namespace pybind11 {

// Element has no virtual functions: its typeKind tells which derived class an object is. The element
// classes keep typeKind within their own class (see ElementBindings.cpp), so the cast below always
// names the object's real class.
template <>
struct polymorphic_type_hook<Velorin::Element> {
    static const void* get(const Velorin::Element* element, const std::type_info*& type);
};

}  // namespace pybind11

namespace velorin_python {

namespace py = pybind11;

using VectorStr = std::vector<std::string>;
using VectorElement = std::vector<std::shared_ptr<Velorin::Element>>;

// One function per registration, called by the module body in this order.
void RegisterTessalink(py::module_& module);
void RegisterElementFamily(py::module_& module);
void RegisterTypeBasicInfo(py::module_& module);
void RegisterVectorElement(py::module_& module);
void RegisterTypeInfo(py::module_& module);
void RegisterVectorStr(py::module_& module);
void RegisterEngineConfiguration(py::module_& module);
void RegisterEngineOperationMode(py::module_& module);
void RegisterUnionMemberInfo(py::module_& module);
void RegisterElementTypeKind(py::module_& module);
void RegisterEndpointInfos(py::module_& module);
void RegisterEnumerator(py::module_& module);
void RegisterFactoryConfiguration(py::module_& module);
void RegisterLoggerConfiguration(py::module_& module);
void RegisterLogSeverityLevel(py::module_& module);
void RegisterEngineListener(py::module_& module);
void RegisterEngineListenerEventsOptions(py::module_& module);
void RegisterDissectedSampleInterface(py::module_& module);
void RegisterOutputFormats(py::module_& module);

}  // namespace velorin_python
