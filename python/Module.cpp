// Entry point of velorin_tessalink_py. pybind11's module entry refuses an interpreter of another
// major.minor version than the one the module was built for, with its version-mismatch ImportError.

#include "Bindings.h"
#include "LiveEngines.h"

PYBIND11_MODULE(velorin_tessalink_py, module) {
    using namespace velorin_python;
    module.doc() = "A Python binding of Velorin.Tessalink";

    // The order is visible from Python: a later enumeration's exported member replaces a module attribute
    // of the same name set by an earlier one (NONE, STRING).
    RegisterTessalink(module);
    RegisterElementFamily(module);
    RegisterTypeBasicInfo(module);
    RegisterVectorElement(module);
    RegisterTypeInfo(module);
    RegisterVectorStr(module);
    RegisterEngineConfiguration(module);
    RegisterEngineOperationMode(module);
    RegisterUnionMemberInfo(module);
    RegisterElementTypeKind(module);
    RegisterEndpointInfos(module);
    RegisterEnumerator(module);
    RegisterFactoryConfiguration(module);
    RegisterLoggerConfiguration(module);
    RegisterLogSeverityLevel(module);
    RegisterEngineListener(module);
    RegisterEngineListenerEventsOptions(module);
    RegisterDissectedSampleInterface(module);
    RegisterOutputFormats(module);

    ShutDownLiveEnginesAtExit();
}
