#pragma once

// The exported description of one loaded type: an element per column of its type walk, with the
// documentation, ranges, units and defaults of the type files.

#include <memory>
#include <string>

#include "Velorin/TypeInfo.h"
#include "dissection/TypeProcessor.h"

class InternalEngineConfiguration;

// Builds a fresh type processor of the named type and describes it. Failures are runtime errors
// " Error dissecting dynamic type = " (type lookup, type walk) or " Error intropsecting type = ".
Velorin::TypeInfo IntrospectType(const std::string& typeName, const DynamicTypeLookup& getDynamicType,
                                 const std::shared_ptr<InternalEngineConfiguration>& configuration);

// The elements of an already built type processor.
Velorin::TypeInfo DescribeType(const TypeProcessor& processor);
