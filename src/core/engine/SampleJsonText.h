#pragma once

// The compact JSON text of a dissected sample's document.

#include <string>

#include "Velorin/OutputFormats.h"

class DDSSample;

// The text a listener receives: invalid UTF-8 becomes U+FFFD, and with STANDARDIZED_UNORDERED the
// members of every object are sorted by key (byte-wise); arrays keep their order. Made once per sample
// and ordering, in a buffer the sample keeps: call it on the thread that delivers the sample, before
// the sample is shared.
const std::string& DeliveryJsonText(const DDSSample& sample, Velorin::JsonFieldsOrderingFormat ordering);

// The document as dissected, in its own member order; invalid UTF-8 raises nlohmann's type_error.
std::string StrictJsonText(const DDSSample& sample);
