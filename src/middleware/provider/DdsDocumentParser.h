#pragma once

#include "middleware/provider/DdsDefinitions.h"
#include "middleware/xml/XmlSource.h"

namespace mw {

// Adds the qos_library, domain_library and domain_participant_library content of a <dds> document
// to `into`, merging libraries of a name already present. Other root children are left alone.
void ParseDdsDefinitions(const XmlSource& source, DdsDefinitions& into);

}  // namespace mw
