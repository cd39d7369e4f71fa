// Python class EngineListener. A Python subclass gets the trampoline PyEngineListener as its engine-side
// object: each handler takes the interpreter lock on the engine's thread (with the thread's kept Python
// thread state, EngineThreadStates.h) and calls the subclass's method of the same name, if it defines
// one. A plain EngineListener never enters Python.

#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "Bindings.h"
#include "EngineThreadStates.h"
#include "LiveEngines.h"
#include "WireText.h"

namespace velorin_python {

namespace {

using StringMap = std::map<std::string, std::string>;

class PyEngineListener : public Velorin::EngineListener {
public:
    using Velorin::EngineListener::EngineListener;

    void OnUserDataJson(const std::string& json) override { Deliver("OnUserDataJson", json); }
    void OnUserDataMap(const StringMap& fields) override { Deliver("OnUserDataMap", fields); }
    void OnUserDataAvailableNotification() override { Deliver("OnUserDataAvailableNotification"); }
    void OnDiscoveryDataJson(const std::string& json) override { Deliver("OnDiscoveryDataJson", json); }
    void OnDiscoveryDataMap(const StringMap& fields) override { Deliver("OnDiscoveryDataMap", fields); }
    void OnDiscoveryDataAvailableNotification() override { Deliver("OnDiscoveryDataAvailableNotification"); }

private:
    // On an engine thread, a Python exception leaves the handler as a runtime_error with its text (type,
    // message and traceback), which the delivering engine part logs before it drops that one sample. The
    // exception itself, with the frames and locals its traceback holds, is released here, inside the
    // callback: finalizers it runs have their engine calls refused as the callback's are, and none runs later
    // on an engine thread that is no longer in a callback (in a Shutdown that waits for that very thread).
    template <class... Text>
    void Deliver(const char* handler, const Text&... text) {
        std::optional<std::string> failure;
        {
            const ListenerCallbackScope scope;
            const EngineThreadInPython locked;
            if (!locked) {
                return;
            }
            try {
                const py::function override =
                    py::get_override(static_cast<const Velorin::EngineListener*>(this), handler);
                if (!override) {
                    return;
                }
                // Samples carry text from the wire: invalid UTF-8 is replaced rather than failing the delivery.
                const py::tuple arguments = py::make_tuple(Convert(text)...);
                PyObject* const result =
                    StayingOnExit([&] { return PyObject_Call(override.ptr(), arguments.ptr(), nullptr); });
                if (result == nullptr) {
                    throw py::error_already_set();
                }
                Py_DECREF(result);
            } catch (const py::error_already_set& error) {
                if (!locked.Kept()) {
                    throw;  // back to the Python code that called the handler on this thread
                }
                failure = error.what();
            }
        }
        if (failure) {
            throw std::runtime_error(*failure);
        }
    }

    static py::str Convert(const std::string& json) { return WireStr(json); }
    static py::dict Convert(const StringMap& fields) { return WireDict(fields); }
};

}  // namespace

void RegisterEngineListener(py::module_& module) {
    using Velorin::EngineListener;
    py::class_<EngineListener, PyEngineListener>(module, "EngineListener")
        .def(py::init<>())
        .def("OnUserDataJson", &EngineListener::OnUserDataJson)
        .def("OnUserDataMap", &EngineListener::OnUserDataMap)
        .def("OnUserDataAvailableNotification", &EngineListener::OnUserDataAvailableNotification)
        .def("OnDiscoveryDataJson", &EngineListener::OnDiscoveryDataJson)
        .def("OnDiscoveryDataMap", &EngineListener::OnDiscoveryDataMap)
        .def("OnDiscoveryDataAvailableNotification", &EngineListener::OnDiscoveryDataAvailableNotification);
}

}  // namespace velorin_python
