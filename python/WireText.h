#pragma once

// Text that came from the network is not trusted to be UTF-8: where it becomes a Python str, invalid
// bytes are replaced with U+FFFD instead of failing the conversion and losing the sample.

#include <map>
#include <string>

#include "Bindings.h"

namespace velorin_python {

py::str WireStr(const std::string& text);
py::dict WireDict(const std::map<std::string, std::string>& fields);
// The same text as valid UTF-8, for records whose string members Python reads later.
std::string ValidUtf8(const std::string& text);

}  // namespace velorin_python
