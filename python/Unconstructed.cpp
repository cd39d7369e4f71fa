// Objects of bound classes made by __new__ without __init__. The binding library lets such an object
// through to C++ and gives it uninitialised storage on first use; only a Python subclass whose own
// __init__ skips the base one is refused by it, and that at construction.

#include <string>

#include "Bindings.h"

namespace velorin_python {

void RefuseUnconstructed(py::handle object) {
    auto* const bound = reinterpret_cast<PyTypeObject*>(py::detail::get_internals().instance_base);
    if (!object || !PyObject_TypeCheck(object.ptr(), bound)) {
        return;
    }
    auto* const instance = reinterpret_cast<py::detail::instance*>(object.ptr());
    for (const auto& part : py::detail::values_and_holders(instance)) {
        // __init__ (and every object the module hands out) sets the value; nothing else leaves it empty.
        if (part.value_ptr() == nullptr) {
            throw py::type_error(std::string(Py_TYPE(object.ptr())->tp_name) +
                                 ".__init__() was not called on this object");
        }
    }
}

}  // namespace velorin_python
