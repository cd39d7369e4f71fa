#pragma once

// Shared by every translation unit of the Python module: the two list types cross as list classes of
// their own (never converted to Python lists), and a shared element is shown as the class of its kind.
// Both must be seen before any conversion of these types is instantiated.

#include <memory>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl_bind.h>

#include "Velorin/Tessalink.h"

PYBIND11_MAKE_OPAQUE(std::vector<std::string>)
PYBIND11_MAKE_OPAQUE(std::vector<std::shared_ptr<Velorin::Element>>)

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
