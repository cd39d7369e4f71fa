#pragma once

// The whole public interface of the Velorin-Tessalink library.

#include "Velorin/DissectedSampleInterface.h"
#include "Velorin/ElementTypeKind.h"
#include "Velorin/Element.h"
#include "Velorin/Elements.h"
#include "Velorin/EndpointInfo.h"
#include "Velorin/EngineConfiguration.h"
#include "Velorin/EngineListener.h"
#include "Velorin/EngineListenerEventsOptions.h"
#include "Velorin/EngineOperationMode.h"
#include "Velorin/Enumerator.h"
#include "Velorin/Export.h"
#include "Velorin/ExternalLogger.h"
#include "Velorin/FactoryConfiguration.h"
#include "Velorin/LogSeverityLevel.h"
#include "Velorin/LoggerConfiguration.h"
#include "Velorin/OutputFormats.h"
#include "Velorin/TessalinkFacade.h"
#include "Velorin/TypeBasicInfo.h"
#include "Velorin/TypeInfo.h"
#include "Velorin/UnionMemberInfo.h"
