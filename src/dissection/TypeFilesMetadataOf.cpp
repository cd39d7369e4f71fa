/*
 * Returns the configuration's engineDDSConfig as its type-file documentation, or nullptr when it
 * holds none.
 */
#include "dissection/TypeFilesMetadata.h"

#include "config/EngineDDSConfig.h"
#include "config/InternalEngineConfiguration.h"

const TypeFilesMetadata* TypeFilesMetadataOf(const InternalEngineConfiguration& configuration) {
    return configuration.engineDDSConfig.get();
}
