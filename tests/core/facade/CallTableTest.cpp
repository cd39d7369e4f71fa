// Every facade call in every operation mode and every state of the engine object: the exact text it
// raises (or success) and the state it leaves.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>

#include "core/facade/EngineDoubles.h"
#include "core/facade/FacadeTestSupport.h"

namespace facadetest {
namespace {

using Velorin::Tessalink;

struct Check {
    // The kind picks which engine state or mode the check tests; ExpectedOutcome turns each kind
    // into a pass or fail from the mode and state alone.
    enum Kind { Mode, Initialised, NotInitialised, Running, InitialisedAndRunning } kind;
    // Compared against Number(mode), the index that ModeName also uses, so 0 reads as
    // ACTIVE_STATIC_MONITORING and 6 as FULL_ACTIVE_STATIC.
    std::set<int> modes;  // Mode only: the modes that pass
    std::string text;
};

struct Call {
    std::string name;
    // Order matters because only the first failing check is reported: InjectMessage on a
    // constructed engine in mode 2 fails its Mode check before its Initialised check, so it
    // expects the mode text, not kNotInitialized.
    std::vector<Check> checks;  // in the order the call makes them
    // Added only to a failed check's text, never to a success outcome; this is why
    // DissectRecordingFile's success text spells out the same prefix itself.
    std::string checkPrefix;    // put before the text of a failed check
    // Runs the facade call on the engine under test; a lambda throws to turn a wrong answer into a
    // non-ok outcome.
    std::function<void(Tessalink&)> invoke;
    // Outcome once every check passed; "ok" when not given.
    std::function<std::string(EngineOperationMode)> success;
    // State after success; unchanged when not given.
    std::function<State(State)> after;
};

const std::string kNotInitialized = "Engine is not initialized";
const std::string kNotInitializedOrRunning = "Engine is not initialized / running";
// By ModeName's table these are the two active monitoring modes, MESSAGE_INJECTION and
// FULL_ACTIVE_STATIC; DissectRecordingFile's success outcome uses them to pick its refusal.
const std::set<int> kActive = {0, 1, 4, 6};
// PASSIVE_DYNAMIC_MONITORING and RECORD_DISSECTION, the only modes in which the discovery-data
// calls pass their Mode check.
const std::set<int> kRecordingModes = {2, 3};

std::string ModeName(EngineOperationMode mode) {
    // Kept in the order of Number(mode), so the index into this table gives the enumerator's own
    // name.
    static const char* names[] = {"ACTIVE_STATIC_MONITORING", "ACTIVE_DYNAMIC_MONITORING", "PASSIVE_DYNAMIC_MONITORING",
                                  "RECORD_DISSECTION",        "MESSAGE_INJECTION",         "TYPE_INTROSPECTION",
                                  "FULL_ACTIVE_STATIC"};
    return names[Number(mode)];
}

std::string WriteConfigurationFile(EngineOperationMode mode) {
    // Static, so the whole run shares one temp folder; each mode writes its own file there, and
    // repeat calls rewrite the same path.
    static const std::filesystem::path folder = testlog::MakeTempFolder();
    const std::filesystem::path file = folder / (ModeName(mode) + ".xml");
    // Names the mode under test and fills in both the passive and the active settings, so one file
    // serves every mode.
    std::ofstream(file) << "<Velorin><engine><operation_mode>" << ModeName(mode) << "</operation_mode>"
                        << "<passive_dynamic_monitoring><monitored_nic_name>lo</monitored_nic_name>"
                           "</passive_dynamic_monitoring>"
                        << "<active_monitoring><domain_id>0</domain_id><participant_name>Lib::P</participant_name>"
                           "</active_monitoring>"
                        << "<dds_configuration_files_path>" << kDdsFolder << "</dds_configuration_files_path>"
                        << "<output_configuration><json_output enabled=\"true\"/><map_output enabled=\"true\"/>"
                           "</output_configuration></engine></Velorin>";
    // The test calls this again to build an expected error message; it returns the same path
    // because folder and file name depend only on the mode.
    return file.string();
}

// The mode of the object the call is made on; set by the test before each call.
EngineOperationMode currentMode = EngineOperationMode::ACTIVE_DYNAMIC_MONITORING;

std::vector<Call> Calls() {
    const std::string runHint = " if the engine in not running. Call Run() before calling this function";
    // Fields follow Call's order (name, checks, prefix, invoke, success, after); an entry that
    // stops early leaves success and after empty, meaning "ok" and an unchanged state.
    return {
        {"Init(record)",
         {{Check::NotInitialised, {}, "Tessalink Already Initialized"}},
         "",
         [](Tessalink& t) { t.Init(ConfigurationFor(currentMode)); },
         nullptr,
         [](State) { return State::Initialised; }},
        {"Init(file)",
         {{Check::NotInitialised, {}, "Tessalink Already Initialized"}},
         "",
         [](Tessalink& t) { t.Init(WriteConfigurationFile(currentMode), "unused"); },
         nullptr,
         [](State) { return State::Initialised; }},
        {"Run",
         {{Check::Initialised, {}, kNotInitialized}},
         "",
         [](Tessalink& t) { t.Run(); },
         nullptr,
         [](State) { return State::Running; }},
        {"BindListener",
         {{Check::Initialised, {}, "Cannot bind listener if Engine is not initialized"}},
         "Tessalink::BindListener Fatal Error: ",
         [](Tessalink& t) {
             // Static, so it outlives every engine built in the test loop and the bound pointer
             // stays valid.
             static Velorin::EngineListener listener;
             t.BindListener(&listener, Velorin::ON_USER_DATA_JSON | Velorin::ON_DISCOVERY_DATA_MAP);
         }},
        {"SetQueuedMessageKind",
         {{Check::Initialised, {}, "Cannot bind listener if Engine is not initialized"}},
         "Tessalink::BindListener Fatal Error: ",
         [](Tessalink& t) { t.SetQueuedMessageKind(Velorin::ON_USER_DATA_AVAILABLE_NOTIFICATION); }},
        {"UnbindListener",
         {{Check::Initialised, {}, "Cannot unbind listener if Engine is not initialized"}},
         "Tessalink::UnbindListener Fatal Error: ",
         [](Tessalink& t) { t.UnbindListener(); }},
        {"Shutdown",
         {},
         "",
         [](Tessalink& t) { t.Shutdown(); },
         nullptr,
         [](State s) { return s == State::Constructed ? s : State::ShutDown; }},
        {"OperationMode",
         {},
         "",
         [](Tessalink& t) {
             // With no checks, this expects "ok" in every state except ShutDown; the throw makes a
             // wrong mode show up as a mismatch.
             if (t.OperationMode() != currentMode)
                 throw std::runtime_error("wrong mode");
         }},
        {"InjectMessage(map)",
         {{Check::Mode,
           {4, 6},
           "Cannot Inject Message in current operation mode. Change to MESSAGE_INJECTION or FULL_ACTIVE_STATIC. "},
          {Check::Initialised, {}, kNotInitialized},
          {Check::Running, {}, "Cannot Inject Message" + runHint}},
         "",
         [](Tessalink& t) {
             t.InjectMessage("Topic_DW", {{"SampleData.b", "1"}}, true, false, false);
         }},
        {"InjectMessage(json)",
         {{Check::Mode,
           {4, 6},
           "Cannot Inject Message in current operation mode. Change to MESSAGE_INJECTION or FULL_ACTIVE_STATIC. "},
          {Check::Initialised, {}, kNotInitialized},
          {Check::Running, {}, "Cannot Inject Message" + runHint}},
         "",
         [](Tessalink& t) { t.InjectMessage("Topic_DW", R"({"SampleData":{"b":1}})", false, false, false); }},
        {"DissectRecordingFile",
         {{Check::Initialised, {}, kNotInitialized}, {Check::Running, {}, "Cannot DissectRecordingFile" + runHint}},
         "PassiveEngine::DissectRecordingFile Error : ",
         [](Tessalink& t) { t.DissectRecordingFile("/recordings/a.pcap", true); },
         [](EngineOperationMode mode) -> std::string {
             if (kActive.count(Number(mode)) == 0)
                 return "ok";
             // Reached only after every check passed, so the engine is Running in an active mode;
             // since the outcome is not "ok", after is skipped and the state stays Running.
             return "PassiveEngine::DissectRecordingFile Error : Velorin::Tessalink::DissectRecordingFile needs the "
                    "passive engine, which the operation mode " +
                    ModeName(mode) + " does not run";
         }},
        {"AddReader",
         {{Check::Initialised, {}, kNotInitialized},
          {Check::Running, {}, "Cannot AddReader Message" + runHint},
          {Check::Mode,
           {0, 6},
           "Tessalink::AddReader operation is only permitted under EngineOperationMode::ACTIVE_STATIC_MONITORING or "
           "EngineOperationMode::FULL_ACTIVE_STATIC"}},
         "",
         [](Tessalink& t) { t.AddReader("Topic", "App::T", "Q::P", "b > 1"); }},
        {"UpdateReaderFilter",
         {{Check::Initialised, {}, kNotInitialized},
          {Check::Running, {}, "Cannot UpdateReaderFilter" + runHint},
          {Check::Mode,
           {0, 1, 6},
           "Tessalink::UpdateReaderFilter operation is only permitted under "
           "EngineOperationMode::ACTIVE_STATIC_MONITORING or ACTIVE_DYNAMIC_MONITORING or "
           "EngineOperationMode::FULL_ACTIVE_STATIC"}},
         "",
         [](Tessalink& t) { t.UpdateReaderFilter("Topic", "b > 2"); }},
        {"RemoveReader",
         {{Check::Initialised, {}, kNotInitialized},
          {Check::Running, {}, "Cannot RemoveReader Message" + runHint},
          {Check::Mode,
           {0, 6},
           "Tessalink::RemoveReader operation is only permitted under EngineOperationMode::ACTIVE_STATIC_MONITORING or "
           "EngineOperationMode::FULL_ACTIVE_STATIC"}},
         "",
         [](Tessalink& t) { t.RemoveReader("Topic"); }},
        {"AddWriter",
         {{Check::Initialised, {}, kNotInitialized},
          {Check::Running, {}, "Cannot AddWriter Message" + runHint},
          {Check::Mode,
           {0, 1, 4, 6},
           "Tessalink::AddWriter operation is only permitted under EngineOperationMode::ACTIVE_STATIC_MONITORING or "
           "EngineOperationMode::FULL_ACTIVE_STATIC"}},
         "",
         [](Tessalink& t) { t.AddWriter("Topic", "App::T", "Q::P"); }},
        {"AddWriterDiscoveryData",
         {{Check::Initialised, {}, "Velorin::Tessalink::AddWriterDiscoveryData Engine is not initialized"},
          {Check::Mode, kRecordingModes,
           "Velorin::Tessalink::AddWriterDiscoveryData not support in ACTIVE operation modes "}},
         "",
         [](Tessalink& t) { t.AddWriterDiscoveryData("0102", "Topic", "App::T"); }},
        {"GetDiscoveredWritersInfo",
         {{Check::Initialised, {}, "Velorin::Tessalink::GetDiscoveredWritersInfo Engine is not initialized"},
          {Check::Mode, kRecordingModes,
           "Operation not supported in Active opertaion mode (only Passive/RecordDissection."}},
         "",
         [](Tessalink& t) { t.GetDiscoveredWritersInfo(); }},
        {"GetNextDissectedSample",
         {{Check::InitialisedAndRunning, {}, kNotInitializedOrRunning}},
         "",
         [](Tessalink& t) {
             // Nothing is dissected in these runs, so a non-null sample counts as a failure.
             if (!t.GetNextDissectedSample()->IsNull())
                 throw std::runtime_error("a sample from an empty queue");
         }},
        {"GetTypesBasicInfo",
         {{Check::Initialised, {}, kNotInitializedOrRunning}},
         "",
         [](Tessalink& t) {
             // The check needs only Initialised, so an initialised engine passes even when not
             // running; a constructed one expects kNotInitializedOrRunning.
             if (t.GetTypesBasicInfo().size() != 1)
                 throw std::runtime_error("not the loaded type");
         }},
        {"GetWritersInfo", {}, "", [](Tessalink& t) { t.GetWritersInfo(); }},
        {"GetReadersInfo", {}, "", [](Tessalink& t) { t.GetReadersInfo(); }},
        {"IntrospectType",
         {{Check::Mode, {5, 6}, "Cannot IntrospectType in current operation mode. Change to TYPE_INTROSPECTION."},
          {Check::Initialised, {}, "Cannot IntrospectType, Engine is not initialized"},
          {Check::Running, {}, "Cannot IntrospectType Message" + runHint}},
         "",
         [](Tessalink& t) {
             if (t.IntrospectType("App::T").elementsCount != 2)
                 throw std::runtime_error("not the loaded type");
         }},
    };
}

// Returns the first failing check's prefixed text. For example, AddReader in mode 1 when Running
// passes Initialised and Running, then fails Mode {0, 6} and returns the AddReader mode text. When
// only Initialised, it stops at Running instead.
std::string ExpectedOutcome(const Call& call, EngineOperationMode mode, State state) {
    if (state == State::ShutDown) {
        // A shut-down object skips every check: only Shutdown succeeds, and after keeps ShutDown
        // as ShutDown.
        return call.name == "Shutdown" ? "ok" : kNoEngine;
    }
    // ShutDown has already returned above, so initialised here covers Initialised and Running.
    const bool initialised = state != State::Constructed;
    const bool running = state == State::Running;
    for (const Check& check : call.checks) {
        bool passes = true;
        switch (check.kind) {
            case Check::Mode:
                passes = check.modes.count(Number(mode)) != 0;
                break;
            case Check::Initialised:
                passes = initialised;
                break;
            case Check::NotInitialised:
                passes = !initialised;
                break;
            case Check::Running:
                passes = running;
                break;
            case Check::InitialisedAndRunning:
                passes = initialised && running;
                break;
        }
        if (!passes)
            return call.checkPrefix + check.text;
    }
    return call.success ? call.success(mode) : "ok";
}

// Registering at static initialisation puts the factory environment in place before any test runs;
// the pointer is kept only to force the call.
const auto* const kFactory = testing::AddGlobalTestEnvironment(new FactoryInTempFolder);

class CallTable : public testing::TestWithParam<Call> {};

TEST_P(CallTable, EveryModeAndState) {
    const Call& call = GetParam();
    // Each mode is crossed with four states, and each pair gets fresh doubles and a fresh engine,
    // so no state carries over between cases.
    for (EngineOperationMode mode : kModes) {
        for (State state : {State::Constructed, State::Initialised, State::Running, State::ShutDown}) {
            SCOPED_TRACE(call.name + " in " + ModeName(mode) + ", " + Name(state));
            InstalledDoubles doubles;
            Tessalink engine;
            BringTo(engine, mode, state);
            // Guards the rest of the case: if BringTo did not reach the state, the expected
            // outcome would be meaningless, and the ASSERT ends the whole test.
            ASSERT_EQ(Probe(engine), state);
            // The invoke lambdas read this global, so it must be set before the call.
            currentMode = mode;
            std::string expected = ExpectedOutcome(call, mode, state);
            // Init(file) wraps a check failure in the XML loader's message; for example, on an
            // initialised engine it expects "Error initializing Engine from XML configuration file
            // <path>. Error = Tessalink Already Initialized". The shut-down refusal is left as is.
            if (call.name == "Init(file)" && expected != "ok" && expected != kNoEngine) {
                expected = "Error initializing Engine from XML configuration file " + WriteConfigurationFile(mode) +
                           ". Error = " + expected;
            }
            EXPECT_EQ(Outcome([&] { call.invoke(engine); }), expected);
            // The state moves only on success: Run from Initialised gives Running, and Shutdown
            // from Constructed stays Constructed.
            const State after = expected == "ok" && call.after ? call.after(state) : state;
            EXPECT_EQ(Probe(engine), after);
        }
    }
}

// Each Call becomes one test case.
INSTANTIATE_TEST_SUITE_P(Facade, CallTable, testing::ValuesIn(Calls()), [](const testing::TestParamInfo<Call>& param) {
    std::string name;
    // Keeps only letters and digits, because test names may not contain parentheses;
    // "InjectMessage(map)" becomes "InjectMessagemap", which still differs from
    // "InjectMessagejson".
    for (char c : param.param.name) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
    }
    return name;
});

}  // namespace
}  // namespace facadetest
