#include "dissection/TypeFilesMetadata.h"

#include "config/InternalEngineConfiguration.h"

// The engine's DDS configuration does not carry the extracted type-file documentation yet; until it
// does, types are walked without documentation (columns keep empty metadata, as for undocumented
// types).
const TypeFilesMetadata* TypeFilesMetadataOf(const InternalEngineConfiguration&) { return nullptr; }
