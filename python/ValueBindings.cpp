// The value records: a constructor without arguments and one read-write property per member. Reading a
// member of class, enumeration or list-class type gives a view on the member that keeps its owner
// alive; strings, numbers and flags are copied.

#include "Bindings.h"

namespace velorin_python {

// Module.cpp registers this before TypeInfo, as it must: py::class_ with a base type requires that
// base to be registered already, or the import fails.
void RegisterTypeBasicInfo(py::module_& module) {
    using T = Velorin::TypeBasicInfo;
    py::class_<T>(module, "TypeBasicInfo")
        .def(py::init<>())
        .def_readwrite("name", &T::name)
        .def_readwrite("fullName", &T::fullName)
        .def_readwrite("isNested", &T::isNested);
}

void RegisterTypeInfo(py::module_& module) {
    using T = Velorin::TypeInfo;
    // TypeInfo extends TypeBasicInfo, so name, fullName and isNested are inherited properties
    // here, and a TypeInfo is accepted wherever a TypeBasicInfo is expected.
    py::class_<T, Velorin::TypeBasicInfo>(module, "TypeInfo")
        .def(py::init<>())
        .def_readwrite("byteSize", &T::byteSize)
        .def_readwrite("elementsCount", &T::elementsCount)
        .def_readwrite("structure", &T::structure);
}

void RegisterEngineConfiguration(py::module_& module) {
    using T = Velorin::EngineConfiguration;
    // The record Tessalink.Init accepts. Enumeration members such as engineOperationMode are
    // converted only when read or written, so it is enough that RegisterEngineOperationMode runs
    // later in the same import.
    py::class_<T>(module, "EngineConfiguration")
        .def(py::init<>())
        .def_readwrite("engineOperationMode", &T::engineOperationMode)
        .def_readwrite("threadPoolSize", &T::threadPoolSize)
        .def_readwrite("ddsConfigurationFilesPath", &T::ddsConfigurationFilesPath)
        .def_readwrite("monitoredInterfaceName", &T::monitoredInterfaceName)
        .def_readwrite("domainId", &T::domainId)
        .def_readwrite("domainParticipantName", &T::domainParticipantName)
        .def_readwrite("receiveNotAliveSamples", &T::receiveNotAliveSamples)
        .def_readwrite("enableJsonOutput", &T::enableJsonOutput)
        .def_readwrite("jsonFieldsOrderingFormat", &T::jsonFieldsOrderingFormat)
        .def_readwrite("enableMapOutput", &T::enableMapOutput)
        .def_readwrite("enableCSVOutput", &T::enableCSVOutput)
        .def_readwrite("CSVOutputPath", &T::CSVOutputPath)
        .def_readwrite("enableIDEOutput", &T::enableIDEOutput)
        .def_readwrite("booleanOutputFormat", &T::booleanOutputFormat)
        .def_readwrite("charArrayOutputFormat", &T::charArrayOutputFormat)
        .def_readwrite("byteArrayOutputFormat", &T::byteArrayOutputFormat)
        .def_readwrite("enumOutputFormat", &T::enumOutputFormat)
        .def_readwrite("blobOutputMaxSize", &T::blobOutputMaxSize)
        .def_readwrite("parseROS2Constants", &T::parseROS2Constants);
}

void RegisterUnionMemberInfo(py::module_& module) {
    using T = Velorin::UnionMemberInfo;
    py::class_<T>(module, "UnionMemberInfo")
        .def(py::init<>())
        .def_readwrite("id", &T::id)
        .def_readwrite("label", &T::label)
        .def_readwrite("name", &T::name)
        .def_readwrite("contentTypeKind", &T::contentTypeKind)
        .def_readwrite("contentTypeKindName", &T::contentTypeKindName)
        .def_readwrite("userComment", &T::userComment);
}

void RegisterEndpointInfos(py::module_& module) {
    using T = Velorin::EndpointInfo;
    // EndpointInfo is the shared base: the six string members defined here are what WriterInfo and
    // ReaderInfo expose, and what WithValidTexts rewrites for discovered writers.
    py::class_<T>(module, "EndpointInfo")
        .def(py::init<>())
        .def_readwrite("entityName", &T::entityName)
        .def_readwrite("parentName", &T::parentName)
        .def_readwrite("entityFullName", &T::entityFullName)
        .def_readwrite("topicName", &T::topicName)
        .def_readwrite("typeName", &T::typeName)
        .def_readwrite("GUID", &T::GUID);
    // Must follow the EndpointInfo registration above; these subclasses add only a constructor, so
    // isinstance(w, EndpointInfo) holds for every writer or reader record.
    py::class_<Velorin::WriterInfo, T>(module, "WriterInfo").def(py::init<>());
    py::class_<Velorin::ReaderInfo, T>(module, "ReaderInfo").def(py::init<>());
}

void RegisterEnumerator(py::module_& module) {
    using T = Velorin::Enumerator;
    py::class_<T>(module, "Enumerator")
        .def(py::init<>())
        .def_readwrite("value", &T::value)
        .def_readwrite("name", &T::name)
        .def_readwrite("userComment", &T::userComment)
        .def_readwrite("isDefault", &T::isDefault);
}

void RegisterFactoryConfiguration(py::module_& module) {
    using T = Velorin::FactoryConfiguration;
    // loggerConfiguration is class-typed, so reading it yields a view into this object:
    // f.loggerConfiguration.maxFiles = 5 changes f itself, and the view keeps f alive after other
    // references to f are gone.
    py::class_<T>(module, "FactoryConfiguration")
        .def(py::init<>())
        .def_readwrite("loggerConfiguration", &T::loggerConfiguration);
}

void RegisterLoggerConfiguration(py::module_& module) {
    using T = Velorin::LoggerConfiguration;
    // Module.cpp registers this after FactoryConfiguration; that is enough because the
    // loggerConfiguration property looks up this type only when it is accessed.
    py::class_<T>(module, "LoggerConfiguration")
        .def(py::init<>())
        .def_readwrite("verbosity", &T::verbosity)
        .def_readwrite("maxFiles", &T::maxFiles)
        .def_readwrite("maxFileSize", &T::maxFileSize)
        .def_readwrite("path", &T::path);
}

}  // namespace velorin_python
