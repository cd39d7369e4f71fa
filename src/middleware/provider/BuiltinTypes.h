#pragma once

// The built-in metadata and discovery types: the layouts of the sample information, topic and
// domain, IPv4 and UDP headers that accompany every dissected sample, and of the participant and
// endpoint records learnt from discovery. They live in a provider of their own, apart from the
// user's type files.

#include <memory>
#include <string_view>

#include "middleware/provider/QosProvider.h"

namespace mw {

// The DDS-XML text of the built-in types (unqualified names, enumerators with their own values).
extern const std::string_view kBuiltinTypesXml;

// A new provider holding only the built-in types.
std::shared_ptr<QosProvider> MakeBuiltinTypesProvider();

}  // namespace mw
