// Python class DissectedSampleInterface: the handle on one queued sample, shared with the engine.

#include "Bindings.h"
#include "WireText.h"

namespace velorin_python {

void RegisterDissectedSampleInterface(py::module_& module) {
    using T = Velorin::DissectedSampleInterface;
    py::class_<T, std::shared_ptr<T>>(module, "DissectedSampleInterface")
        .def(py::init<>())
        .def("IsNull", &T::IsNull)
        .def("BufferMaxSize", &T::BufferMaxSize)
        // The raw-buffer output is never enabled, so there is no buffer to hand out.
        .def("GetBuffer",
             [](const T& sample) -> py::object {
                 const unsigned char* buffer = sample.GetBuffer();
                 if (!buffer) {
                     return py::none();
                 }
                 return py::bytes(reinterpret_cast<const char*>(buffer), sample.BufferMaxSize());
             })
        // Sample texts come from the wire.
        .def("TypeName", [](const T& sample) { return WireStr(sample.TypeName()); })
        .def("ToJson", [](const T& sample) { return WireStr(sample.ToJson()); })
        .def("ToMap", [](const T& sample) { return WireDict(sample.ToMap()); });
}

}  // namespace velorin_python
