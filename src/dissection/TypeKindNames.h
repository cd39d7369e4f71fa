#pragma once

// Names of DDS type kinds: the column kind names of the type walk, and the exported element kinds
// with their names.

#include <cstdint>
#include <string>

#include "Velorin/ElementTypeKind.h"
#include "middleware/types/DynamicType.h"

// "DDS_Boolean" ... "DDS_Wchar" for primitives; empty for other kinds.
const char* ColumnKindName(mw::TypeKind kind);

// The exported kind of a DDS type kind code; NONE for aliases and unknown codes.
Velorin::ElementTypeKind TypeKindToElementTypeKind(std::int32_t typeKind);
// "BOOLEAN" ... "STRUCTURE"; "NONE" for aliases and unknown codes.
std::string TypeKindToName(std::int32_t typeKind);
