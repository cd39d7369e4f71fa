// Python class Tessalink: the engine facade. Every call that enters the engine runs without the
// interpreter lock (LiveEngines.h).

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Bindings.h"
#include "LiveEngines.h"
#include "WireText.h"

namespace velorin_python {

namespace {

using Velorin::Tessalink;
using StringMap = std::map<std::string, std::string>;

// Discovered writers are described by the wire; their texts become valid UTF-8 before Python reads them.
std::vector<Velorin::WriterInfo> WithValidTexts(std::vector<Velorin::WriterInfo> writers) {
    // The vector arrives by value, so the engine's result is rewritten in place and moved out at
    // the end instead of being copied again.
    for (Velorin::WriterInfo& writer : writers) {
        // All six string members of the EndpointInfo base pass through ValidUtf8; the readwrite
        // properties decode std::string strictly, so one invalid byte in, say, topicName would
        // otherwise make reading that field raise UnicodeDecodeError.
        for (std::string* text : {&writer.entityName, &writer.parentName, &writer.entityFullName, &writer.topicName,
                                  &writer.typeName, &writer.GUID}) {
            *text = ValidUtf8(*text);
        }
    }
    return writers;
}

}  // namespace

// Instance methods pass self to EngineCall, so admission is tied to the process that made that
// facade; the static methods below use StaticEngineCall, which names no owner.
void RegisterTessalink(py::module_& module) {
    // With FacadeHolder as the holder, deallocating the Python object runs FacadeDeleter, so
    // dropping the last reference shuts the engine down without the interpreter lock.
    py::class_<Tessalink, FacadeHolder>(module, "Tessalink")
        .def(py::init(&MakeFacade))
        .def("Run", [](const Tessalink& self) { EngineStartCall(self, [&] { self.Run(); }); })
        .def(
            "Init",
            [](Tessalink& self, const std::string& path, const std::string& name) {
                // Init and Run use EngineStartCall, which raises RuntimeError once exit has begun
                // shutting engines down; the captured path and name stay valid because the call
                // runs synchronously before the outer lambda returns.
                EngineStartCall(self, [&] { self.Init(path, name); });
            },
            py::arg("configurationFilePath"), py::arg("engineConfigurationName") = "", "Init Engine")
        .def(
            "Init",
            [](Tessalink& self, const Velorin::EngineConfiguration& configuration) {
                // pybind11 tries the Init overloads in order: a str binds the path overload first,
                // and an EngineConfiguration, which does not convert to str, falls through to this
                // one.
                EngineStartCall(self, [&] { self.Init(configuration); });
            },
            "Init Engine")
        .def(
            "IntrospectType",
            [](Tessalink& self, const std::string& typeName) {
                // The result leaves EngineCall as a C++ value and is converted to Python only
                // after the interpreter lock is held again.
                return EngineCall(self, [&] { return self.IntrospectType(typeName); });
            },
            "IntrospectType")
        .def_static(
            "GetTopicNameToTypeNameMap",
            [](const std::string& path) {
                // Static calls belong to no facade, so StaticEngineCall admits them from any
                // process.
                return StaticEngineCall([&] { return Tessalink::GetTopicNameToTypeNameMap(path); });
            },
            "GetTopicNameToTypeNameMap")
        .def("GetWritersInfo",
             [](const Tessalink& self) { return EngineCall(self, [&] { return self.GetWritersInfo(); }); })
        .def("GetReadersInfo",
             [](const Tessalink& self) { return EngineCall(self, [&] { return self.GetReadersInfo(); }); })
        .def("GetTypesBasicInfo",
             [](Tessalink& self) { return EngineCall(self, [&] { return self.GetTypesBasicInfo(); }); })
        .def_static(
            "SetFactoryConfiguration",
            [](const Velorin::FactoryConfiguration& configuration) {
                // A FactoryConfiguration argument matches this overload; a str path falls through
                // to the next one.
                StaticEngineCall([&] { Tessalink::SetFactoryConfiguration(configuration); });
            },
            "SetFactoryConfiguration")
        .def_static(
            "SetFactoryConfiguration",
            [](const std::string& path) { StaticEngineCall([&] { Tessalink::SetFactoryConfiguration(path); }); },
            "SetFactoryConfiguration")
        .def(
            "InjectMessage",
            [](Tessalink& self, const std::string& writer, const std::string& json, bool blocking,
               bool validateUnusedFields, bool validateOnly) {
                // With blocking left True the engine may wait inside this call; the interpreter
                // lock is released meanwhile, so other Python threads keep running.
                EngineCall(self,
                           [&] { self.InjectMessage(writer, json, blocking, validateUnusedFields, validateOnly); });
            },
            py::arg("dataWriterName"), py::arg("json"), py::arg("blocking") = true,
            py::arg("validateUnusedFields") = true, py::arg("validateOnly") = false, "Inject message with Json string")
        .def(
            "InjectMessage",
            [](Tessalink& self, const std::string& writer, const StringMap& sampleMap, bool blocking,
               bool validateUnusedFields, bool validateOnly) {
                // Reached only when the second argument is not a str: a dict of str to str
                // converts to StringMap and selects this overload.
                EngineCall(self, [&] {
                    self.InjectMessage(writer, sampleMap, blocking, validateUnusedFields, validateOnly);
                });
            },
            py::arg("dataWriterName"), py::arg("sampleMap"), py::arg("blocking") = true,
            py::arg("validateUnusedFields") = true, py::arg("validateOnly") = false, "Inject message with map")
        .def("BindListener", &BindListener)
        .def("UnbindListener", &UnbindListener)
        .def("Shutdown", &Shutdown)
        .def("DissectRecordingFile", &DissectRecordingFile, py::arg("recordFilePath"), py::arg("blocking") = true)
        .def("SetQueuedMessageKind", &SetQueuedMessageKind)
        .def("GetNextDissectedSample",
             [](Tessalink& self) { return EngineCall(self, [&] { return self.GetNextDissectedSample(); }); })
        .def_static("FinalizeFactory", [] { StaticEngineCall([] { Tessalink::FinalizeFactory(); }); })
        .def_static("Version", [] { return StaticEngineCall([] { return Tessalink::Version(); }); })
        .def_static("GetAvailableNetworkAdaptersList",
                    [] { return StaticEngineCall([] { return Tessalink::GetAvailableNetworkAdaptersList(); }); })
        .def("GetDiscoveredWritersInfo",
             [](const Tessalink& self) {
                 // WithValidTexts runs outside EngineCall because ValidUtf8 builds Python str
                 // objects, which needs the interpreter lock that EngineCall has retaken by the
                 // time it returns.
                 return WithValidTexts(EngineCall(self, [&] { return self.GetDiscoveredWritersInfo(); }));
             })
        .def(
            "AddWriterDiscoveryData",
            [](Tessalink& self, const std::string& writerGuid, const std::string& topicName,
               const std::string& typeName) {
                EngineCall(self, [&] { self.AddWriterDiscoveryData(writerGuid, topicName, typeName); });
            },
            py::arg("writerGuid"), py::arg("topicName"), py::arg("typeName"))
        .def(
            "AddReader",
            [](Tessalink& self, const std::string& topicName, const std::string& typeName,
               const std::string& qosProfileName, const std::string& filter) {
                // qosProfileName and filter default to empty strings, which reach the engine
                // unchanged.
                EngineCall(self, [&] { self.AddReader(topicName, typeName, qosProfileName, filter); });
            },
            py::arg("topicName"), py::arg("typeName"), py::arg("qosProfileName") = "", py::arg("filter") = "")
        .def(
            "UpdateReaderFilter",
            [](Tessalink& self, const std::string& topicName, const std::string& filter) {
                // Readers are addressed by topic name, here and in RemoveReader.
                EngineCall(self, [&] { self.UpdateReaderFilter(topicName, filter); });
            },
            py::arg("topicName"), py::arg("filter"))
        .def(
            "RemoveReader",
            [](Tessalink& self, const std::string& topicName) {
                EngineCall(self, [&] { self.RemoveReader(topicName); });
            },
            py::arg("topicName"))
        .def(
            "AddWriter",
            [](Tessalink& self, const std::string& topicName, const std::string& typeName,
               const std::string& qosProfileName) {
                // As with AddReader, an omitted qosProfileName reaches the engine as an empty
                // string.
                EngineCall(self, [&] { self.AddWriter(topicName, typeName, qosProfileName); });
            },
            py::arg("topicName"), py::arg("typeName"), py::arg("qosProfileName") = "");
}

}  // namespace velorin_python
