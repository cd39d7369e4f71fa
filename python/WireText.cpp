/*
 * Decodes bytes as UTF-8 with U+FFFD in place of invalid sequences; WireDict applies this to each
 * entry, and ValidUtf8 re-encodes the decoded str as valid UTF-8.
 */
#include "WireText.h"

namespace velorin_python {

py::str WireStr(const std::string& text) {
    PyObject* decoded = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
    if (!decoded) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::str>(decoded);
}

py::dict WireDict(const std::map<std::string, std::string>& fields) {
    py::dict result;
    for (const auto& [path, value] : fields) {
        // Entries are inserted in the map's sorted order, and two keys that decode to the same
        // text keep the later value.
        result[WireStr(path)] = WireStr(value);
    }
    return result;
}

std::string ValidUtf8(const std::string& text) {
    const py::str decoded = WireStr(text);
    Py_ssize_t size = 0;
    const char* bytes = PyUnicode_AsUTF8AndSize(decoded.ptr(), &size);
    if (!bytes) {
        throw py::error_already_set();
    }
    return std::string(bytes, static_cast<std::size_t>(size));
}

}  // namespace velorin_python
