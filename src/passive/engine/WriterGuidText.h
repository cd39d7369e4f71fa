#pragma once

#include <string>

#include "passive/db/RTPSGuidKey.h"

// The database key of a writer GUID given as up to 32 hexadecimal digits (either case, no "0x"):
// pairs of digits fill the 16 bytes in order, bytes not given stay zero and a last single digit is
// ignored. Raises std::invalid_argument "Invalid input string" for any other character and for more
// than 32 digits.
RTPSGuidKey ParseWriterGuidText(const std::string& text);
