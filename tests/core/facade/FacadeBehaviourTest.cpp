// Facade behaviour beyond the call table: what reaches the engines, how their failures come back, the
// samples and listeners, the endpoint lists, and the static queries.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "core/convert/JsonConversions.h"
#include "core/engine/DeliveryTestSupport.h"
#include "core/facade/EngineDoubles.h"
#include "core/facade/FacadeTestSupport.h"

namespace facadetest {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using Velorin::Tessalink;

// Registers FactoryInTempFolder as a gtest global environment. gtest owns it and sets it up before
// the first test; the pointer exists only so the call runs during static initialisation.
const auto* const kFactory = testing::AddGlobalTestEnvironment(new FactoryInTempFolder);

// Short names for the modes the cases pass around.
constexpr auto kActiveStatic = EngineOperationMode::ACTIVE_STATIC_MONITORING;
constexpr auto kDynamic = EngineOperationMode::ACTIVE_DYNAMIC_MONITORING;
constexpr auto kPassive = EngineOperationMode::PASSIVE_DYNAMIC_MONITORING;
constexpr auto kRecording = EngineOperationMode::RECORD_DISSECTION;
constexpr auto kInjection = EngineOperationMode::MESSAGE_INJECTION;
constexpr auto kIntrospection = EngineOperationMode::TYPE_INTROSPECTION;
constexpr auto kFull = EngineOperationMode::FULL_ACTIVE_STATIC;

// The constructor runs Init then Run, so every script starts with "Init" followed by whatever the
// mode's Run reaches. doubles is declared before engine, so the makers are installed before Init
// and are still installed when the engine's destructor shuts it down.
struct Running {
    explicit Running(EngineOperationMode mode) {
        engine.Init(ConfigurationFor(mode));
        engine.Run();
    }
    std::shared_ptr<Script> script() const { return doubles.script; }
    // The engine the facade made, as the doubles made it.
    DDSEngine& Made() const { return *doubles.script->LastEngine(); }

    InstalledDoubles doubles;
    Tessalink engine;
};

TEST(Facade, ANewObjectIsInActiveDynamicMode) {
    EXPECT_EQ(Tessalink().OperationMode(), kDynamic);
}

TEST(Facade, RunStartsWhatTheModeNeeds) {
    // In recording and introspection modes Run reaches no engine call, so those scripts stop at
    // "Init". In passive monitoring mode Run starts the NIC monitor instead.
    const std::pair<EngineOperationMode, std::vector<std::string>> cases[] = {
        {kActiveStatic, {"Init", "Run"}}, {kInjection, {"Init", "Run"}}, {kPassive, {"Init", "RunNICMonitoring"}},
        {kRecording, {"Init"}},           {kIntrospection, {"Init"}},
    };
    for (const auto& [mode, calls] : cases) {
        // Each case gets fresh doubles and a fresh script, so Calls holds only that case's calls.
        Running r(mode);
        r.engine.Run();  // a second Run only logs
        EXPECT_EQ(r.script()->Calls(), calls) << Number(mode);
    }
    // The log is checked once after all cases, so each text needs to appear for at least one of
    // them.
    EXPECT_THAT(LogText(), HasSubstr("[debug] "));
    EXPECT_THAT(LogText(), HasSubstr("Engine is already running"));
    EXPECT_THAT(LogText(), HasSubstr("Successfully initialized Velorin-Tessalink in RECORD_DISSECTION operation mode"));
}

TEST(Facade, AFailedEngineInitIsTerminatedAndALaterInitWorks) {
    for (const auto& [modeBinding, prefix] : {std::pair{kFull, "ActiveEngine::Init Fatal Error: "},
                                              std::pair{kRecording, "PassiveEngine::Init Fatal Error: "}}) {
        const auto mode = modeBinding;  // lambdas below capture it: clang 14 cannot capture a structured binding
        InstalledDoubles doubles;
        doubles.script->FailWith("Init", "participant refused");
        Tessalink engine;
        // The double fails only after building its sink and database, so the expected text is the
        // engine's prefix followed by the scripted text.
        EXPECT_EQ(Outcome([&] { engine.Init(ConfigurationFor(mode)); }), std::string(prefix) + "participant refused");
        // What the engine had made is stopped before the failure is reported, and released.
        EXPECT_THAT(doubles.script->Calls(), ElementsAre("Init", "Terminate"));
        // Null here means no shared_ptr to the failed engine is left anywhere.
        EXPECT_TRUE(doubles.script->LastEngine() == nullptr);
        EXPECT_EQ(Probe(engine), State::Constructed);
        EXPECT_EQ(engine.OperationMode(), mode);

        // Clearing the failure lets the same facade object run Init again.
        doubles.script->Succeed("Init");
        engine.Init(ConfigurationFor(mode));
        EXPECT_EQ(Probe(engine), State::Initialised);
    }
}

TEST(Facade, ValidationFailureLeavesTheObjectUninitialisedWithTheNewMode) {
    InstalledDoubles doubles;
    Tessalink engine;
    auto configuration = ConfigurationFor(kInjection);
    // IDE output with message injection fails validation. Calls stays empty, which shows
    // validation runs before any maker, while OperationMode already reports the requested mode.
    configuration.enableIDEOutput = true;
    EXPECT_EQ(
        Outcome([&] { engine.Init(configuration); }),
        "Error initializing and verifing engine configuration. IDE output is disabled for unbounded types. Use JSON "
        "or MAP output instead");
    EXPECT_EQ(engine.OperationMode(), kInjection);
    EXPECT_THAT(doubles.script->Calls(), IsEmpty());
    engine.Init(ConfigurationFor(kInjection));
    EXPECT_EQ(Probe(engine), State::Initialised);
}

TEST(Facade, AModeOutsideTheEnumerationGetsNoEngine) {
    InstalledDoubles doubles;
    Tessalink engine;
    auto configuration = ConfigurationFor(kDynamic);
    // 9 lies outside the range [0, 6] that the message names.
    configuration.engineOperationMode = static_cast<EngineOperationMode>(9);
    EXPECT_EQ(Outcome([&] { engine.Init(configuration); }),
              "Error initializing and verifing engine configuration. engineConfiguration.engineOperationMode is not in "
              "range [0, 6] - 9");
    EXPECT_EQ(Probe(engine), State::Constructed);
    EXPECT_THAT(doubles.script->Calls(), IsEmpty());
    // Behind validation, the engine makers refuse such a mode too.
    std::shared_mutex lock;
    EXPECT_EQ(Outcome([&] {
                  MakeEngine(configuration.engineOperationMode, std::make_shared<InternalEngineConfiguration>(), &lock);
              }),
              "No engine runs operation mode 9");
}

TEST(Facade, WithoutAnInstalledEngineInitSaysSo) {
    // Installing nullptr returns the makers in place, and they are put back at the end. EXPECT
    // checks don't return early, so the restore always runs.
    const ActiveEngineMaker active = InstallActiveEngineMaker(nullptr);
    const PassiveEngineMaker passive = InstallPassiveEngineMaker(nullptr);
    Tessalink engine;
    EXPECT_EQ(Outcome([&] { engine.Init(ConfigurationFor(kDynamic)); }),
              "ActiveEngine is not available in this build; operation mode ACTIVE_DYNAMIC_MONITORING cannot run");
    EXPECT_EQ(Outcome([&] { engine.Init(ConfigurationFor(kIntrospection)); }),
              "PassiveEngine is not available in this build; operation mode TYPE_INTROSPECTION cannot run");
    EXPECT_EQ(Probe(engine), State::Constructed);
    InstallActiveEngineMaker(active);
    InstallPassiveEngineMaker(passive);
}

TEST(Facade, EngineFailuresComeBackBehindTheCallsPrefix) {
    // Each case names the mode it needs, the operation whose failure is scripted, the facade call
    // that reaches it, and the prefix the facade puts before the engine's text.
    struct Case {
        EngineOperationMode mode;
        const char* operation;
        std::function<void(Tessalink&)> call;
        const char* prefix;
    };
    const Case cases[] = {
        {kActiveStatic, "Run", [](Tessalink& t) { t.Run(); }, "ActiveEngine::Run Fatal Error: "},
        {kPassive, "RunNICMonitoring", [](Tessalink& t) { t.Run(); }, "PassiveEngine::Run Fatal Error: "},
        {kFull, "InjectMessage", [](Tessalink& t) { t.InjectMessage("W", "{}", true, false, false); },
         "Tessalink::InjectMessage error : "},
        {kFull, "InjectMessage",
         [](Tessalink& t) {
             // The map form of InjectMessage shares the prefix of the string form.
             t.InjectMessage("W", {{"a", "1"}}, true, false, false);
         },
         "Tessalink::InjectMessage error : "},
        {kFull, "AddReader", [](Tessalink& t) { t.AddReader("T", "App::T", "", ""); },
         "Error Tessalink::AddReader. Error = "},
        {kDynamic, "UpdateReaderFilter", [](Tessalink& t) { t.UpdateReaderFilter("T", ""); },
         "Error Tessalink::UpdateReaderFilter. Error = "},
        {kActiveStatic, "RemoveReader", [](Tessalink& t) { t.RemoveReader("T"); },
         "Error Tessalink::RemoveReader. Error = "},
        {kInjection, "AddWriter", [](Tessalink& t) { t.AddWriter("T", "App::T", ""); },
         "Error Tessalink::AddWriter. Error = "},
        {kRecording, "DissectRecordingFile", [](Tessalink& t) { t.DissectRecordingFile("x.pcap", false); },
         "PassiveEngine::DissectRecordingFile Error : "},
        {kRecording, "AddWriterDiscoveryData", [](Tessalink& t) { t.AddWriterDiscoveryData("01", "T", "App::T"); },
         "Error adding Writer discovery data. Error = "},
        {kPassive, "DiscoveredWriters", [](Tessalink& t) { t.GetDiscoveredWritersInfo(); },
         "Error extracting Discovered Writers Info. Error = "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        InstalledDoubles doubles;
        Tessalink engine;
        engine.Init(ConfigurationFor(c.mode));
        // Operations starting with "Run" (rfind at 0 gives 0, as for "RunNICMonitoring") fail on
        // the case's own Run call. For the others Run succeeds first ("RemoveReader" gives npos),
        // so only the work call meets the failure.
        if (std::string(c.operation).rfind("Run", 0) != 0)
            engine.Run();
        // The failure is set after Init and Run, so those steps succeed.
        doubles.script->FailWith(c.operation, "engine says no");
        EXPECT_EQ(Outcome([&] { c.call(engine); }), std::string(c.prefix) + "engine says no");
    }
}

TEST(Facade, WorkCallsReachTheEngineWithTheirArguments) {
    Running active(kFull);
    active.engine.AddReader("Topic", "App::T", "Q::P", "b > 1");
    active.engine.UpdateReaderFilter("Topic", "b > 2");
    active.engine.RemoveReader("Topic");
    active.engine.AddWriter("Out", "App::T", "Q::W");
    // Recorded flags follow the engine's parameter order, not the facade's. The facade arguments
    // (false, true, false) are recorded as "100", and (true, false, true) below as "011".
    active.engine.InjectMessage("Out_DW", R"({"SampleData":{"b":1}})", false, true, false);
    EXPECT_EQ(active.script()->lastDocument, nlohmann::json::parse(R"({"SampleData":{"b":1}})"));
    // Flat keys become nested JSON: "SampleData.s[0]" builds an array, and map values stay
    // strings, so b becomes "1".
    active.engine.InjectMessage("Out_DW", {{"SampleData.b", "1"}, {"SampleData.s[0]", "x"}}, true, false, true);
    EXPECT_EQ(active.script()->lastDocument, nlohmann::json::parse(R"({"SampleData":{"b":"1","s":["x"]}})"));
    EXPECT_THAT(active.script()->Calls(),
                ElementsAre("Init", "Run", "AddReader(Topic,App::T,Q::P,b > 1)", "UpdateReaderFilter(Topic,b > 2)",
                            "RemoveReader(Topic)", "AddWriter(Out,App::T,Q::W)", "InjectMessage(Out_DW,100)",
                            "InjectMessage(Out_DW,011)"));

    // These doubles are installed over active's and are destroyed first, which puts active's
    // makers back.
    InstalledDoubles doubles;
    Tessalink passive;
    passive.Init(ConfigurationFor(kRecording));
    passive.AddWriterDiscoveryData("0a0B", "Topic", "App::T");  // allowed before Run
    // In recording mode Run reaches no engine call, so nothing is recorded between the discovery
    // data and the dissection.
    passive.Run();
    passive.DissectRecordingFile("/r/a.pcap", true);
    EXPECT_THAT(doubles.script->Calls(),
                ElementsAre("Init", "AddWriterDiscoveryData(0a0B,Topic,App::T)", "DissectRecordingFile(/r/a.pcap,1)"));
}

TEST(Facade, InjectionInputIsCheckedBeforeTheEngineSeesIt) {
    Tessalink fresh;
    // The fresh object is not initialised, yet the error names the parse failure, so the JSON text
    // is parsed before the state is checked.
    const std::string parseFailure = Outcome([&] { fresh.InjectMessage("W", "{\"a\":", true, false, false); });
    EXPECT_THAT(parseFailure, testing::StartsWith("Erroneous JSON string provided. Error:[json.exception.parse_error"));

    Running r(kInjection);
    const std::map<std::string, std::string> kHugeIndex = {{"SampleData.s[0]", "x"}, {"SampleData.s[16777216]", "y"}};
    // The expected text is built from FlatMapToJson's own failure on the same map, so only the
    // facade's prefix is fixed here. Calls then shows the map never reached the engine.
    EXPECT_EQ(Outcome([&] { r.engine.InjectMessage("W", kHugeIndex, true, false, false); }),
              "Tessalink::InjectMessage error converting map format: " + Outcome([&] { FlatMapToJson(kHugeIndex); }));
    EXPECT_THAT(r.script()->Calls(), ElementsAre("Init", "Run"));
}

TEST(Facade, DiscoveredWritersAreListedAsPublisherEndpoints) {
    Running r(kPassive);
    EXPECT_THAT(r.engine.GetDiscoveredWritersInfo(), IsEmpty());
    // Fields are given in the order GUID, entity name, topic, type, as the checks below read them
    // back.
    r.script()->writers = {{"010f0000", "Topic_DW", "Topic", "App::T"}, {"0a", "", "Other", "App::T"}};
    const auto writers = r.engine.GetDiscoveredWritersInfo();
    ASSERT_EQ(writers.size(), 2u);
    EXPECT_EQ(writers[0].entityName, "Topic_DW");
    EXPECT_EQ(writers[0].parentName, "Publisher");
    EXPECT_EQ(writers[0].entityFullName, "Publisher::Topic_DW");
    EXPECT_EQ(writers[0].topicName, "Topic");
    EXPECT_EQ(writers[0].typeName, "App::T");
    EXPECT_EQ(writers[0].GUID, "010f0000");
    // An empty writer name still gets the "Publisher::" prefix.
    EXPECT_EQ(writers[1].entityFullName, "Publisher::");
}

TEST(Facade, EndpointListsComeFromTheParticipantFile) {
    Tessalink engine;
    EXPECT_THAT(engine.GetWritersInfo(), IsEmpty());  // before Init there is nothing to read
    EXPECT_THAT(engine.GetReadersInfo(), IsEmpty());
    // Doubles installed after the facade is constructed are still in place for Init, which is when
    // the makers are used.
    InstalledDoubles doubles;
    engine.Init(ConfigurationFor(kActiveStatic));
    const auto writers = engine.GetWritersInfo();
    const auto readers = engine.GetReadersInfo();
    ASSERT_EQ(writers.size(), 1u);
    ASSERT_EQ(readers.size(), 1u);
    EXPECT_EQ(writers[0].topicName, "Topic");
    EXPECT_EQ(readers[0].topicName, "Other");
    EXPECT_EQ(writers[0].typeName, "App::T");

    // Without a participant file the lists are empty.
    Tessalink typesOnly;
    auto configuration = ConfigurationFor(kIntrospection);
    // Only the types file is given, so there is no participant to list endpoints from.
    configuration.ddsConfigurationFilesPath = {kDdsFolder + "/1_types.xml"};
    typesOnly.Init(configuration);
    EXPECT_THAT(typesOnly.GetWritersInfo(), IsEmpty());
    EXPECT_THAT(typesOnly.GetReadersInfo(), IsEmpty());
}

// A sample made as the engines make theirs, handed to the engine's sink from another thread.
void Deliver(DDSEngine& engine, std::int32_t b, std::int32_t kind, const std::string& a = "x") {
    // One producer, built on the first call, serves every delivery in this file.
    static const auto producer = deliverytest::MakeProducer(deliverytest::MakeConfiguration());
    auto sample = deliverytest::Dissected(*producer, engine.configuration, b, a, kind);
    // The sample is copied into the thread and the thread is joined, so the sink has finished
    // before Deliver returns.
    std::thread([&engine, sample] { engine.sampleSink(sample, nullptr); }).join();
}

TEST(Facade, QueuedSamplesAreTakenInOrderAndOutliveTheEngine) {
    std::shared_ptr<Velorin::DissectedSampleInterface> kept;
    {
        Running r(kRecording);
        // An empty queue gives a null sample rather than throwing.
        EXPECT_TRUE(r.engine.GetNextDissectedSample()->IsNull());
        // Only the notification kind is queued, so the discovery data delivered below never
        // reaches the queue.
        r.engine.SetQueuedMessageKind(Velorin::ON_USER_DATA_AVAILABLE_NOTIFICATION);
        for (int i = 0; i < 3; ++i)
            Deliver(r.Made(), i, DissectedSample::kUserData);
        Deliver(r.Made(), 9, DissectedSample::kDiscoveryData);  // not a queued kind
        for (int i = 0; i < 3; ++i) {
            auto sample = r.engine.GetNextDissectedSample();
            ASSERT_FALSE(sample->IsNull());
            // Samples come out in delivery order: b is 0, then 1, then 2.
            EXPECT_EQ(sample->ToMap().at("SampleData.b"), std::to_string(i));
        }
        EXPECT_TRUE(r.engine.GetNextDissectedSample()->IsNull());
        Deliver(r.Made(), 5, DissectedSample::kUserData);
        kept = r.engine.GetNextDissectedSample();
        // Shutdown releases the engine while kept still holds the last sample.
        r.engine.Shutdown();
    }
    // The handle stays readable after Shutdown released the engine and its processors.
    EXPECT_EQ(kept->TypeName(), "Sample");
    EXPECT_GT(kept->BufferMaxSize(), 0u);
    EXPECT_EQ(kept->GetBuffer(), nullptr);
    // n, which Deliver does not set, comes out with zero values.
    EXPECT_EQ(kept->ToJson(), R"({"SampleData":{"b":5,"a":"x","n":{"d":0,"c":0}}})");
}

TEST(Facade, ListenersReceiveTextsThatToJsonWouldRefuse) {
    Running r(kRecording);
    deliverytest::RecordingListener listener;
    r.engine.BindListener(&listener, Velorin::ON_USER_DATA_JSON | Velorin::ON_USER_DATA_AVAILABLE_NOTIFICATION);
    auto engineConfiguration = r.Made().configuration;
    auto producer = deliverytest::MakeProducer(engineConfiguration);
    Json document;
    // A single 0xFF byte, which is not valid UTF-8.
    document["SampleData"]["a"] = std::string("\xff");
    r.Made().sampleSink(deliverytest::Made(*producer, engineConfiguration, document, {}, 0), producer.get());
    // The listener text carries U+FFFD (bytes EF BF BD) in place of that byte. The queued sample
    // keeps the raw byte, and its ToJson throws nlohmann's type_error.
    EXPECT_THAT(listener.Calls(), ElementsAre("OnUserDataJson {\"SampleData\":{\"a\":\"\xef\xbf\xbd\"}}",
                                              "OnUserDataAvailableNotification"));
    const auto sample = r.engine.GetNextDissectedSample();
    EXPECT_THROW(sample->ToJson(), nlohmann::json::type_error);
}

TEST(Facade, ABindRefusedByTheEngineIsWrappedAndClearsTheListener) {
    InstalledDoubles doubles;
    Tessalink engine;
    auto configuration = ConfigurationFor(kRecording);
    // With JSON output disabled, the engine refuses a bind to JSON events.
    configuration.enableJsonOutput = false;
    engine.Init(configuration);
    engine.Run();
    deliverytest::RecordingListener listener;
    engine.BindListener(&listener, Velorin::ON_USER_DATA_AVAILABLE_NOTIFICATION);
    EXPECT_EQ(Outcome([&] { engine.BindListener(&listener, Velorin::ON_USER_DATA_JSON); }),
              "Tessalink::BindListener Fatal Error: Cannot register to JSON based events without enabling the engine "
              "JSON output");
    // After the refused bind the earlier notification binding is gone too: no listener call and no
    // queued sample.
    Deliver(*doubles.script->LastEngine(), 1, DissectedSample::kUserData);
    EXPECT_THAT(listener.Calls(), IsEmpty());
    EXPECT_TRUE(engine.GetNextDissectedSample()->IsNull());
}

TEST(Facade, ListenerChangesAndPollingWhileEngineThreadsDeliver) {
    Running r(kRecording);
    DDSEngine& made = r.Made();
    const auto producer = deliverytest::MakeProducer(made.configuration);
    std::atomic<bool> done{false};
    std::vector<std::thread> deliveries;
    // Three threads deliver 500 samples each. Meanwhile the poller drains the queue and the main
    // thread cycles through unbind, bind and queue-kind changes 200 times.
    for (int t = 0; t < 3; ++t) {
        deliveries.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                made.sampleSink(deliverytest::Dissected(*producer, made.configuration, t * 1000 + i, "x"), producer.get());
            }
        });
    }
    std::thread poller([&] {
        while (!done) r.engine.GetNextDissectedSample();
    });
    deliverytest::RecordingListener listener;
    for (int change = 0; change < 200; ++change) {
        if (change % 3 == 0) {
            r.engine.UnbindListener();
        } else if (change % 3 == 1) {
            r.engine.BindListener(&listener, Velorin::ON_USER_DATA_MAP | Velorin::ON_USER_DATA_AVAILABLE_NOTIFICATION);
        } else {
            r.engine.SetQueuedMessageKind(Velorin::ON_USER_DATA_AVAILABLE_NOTIFICATION);
        }
    }
    for (auto& thread : deliveries) thread.join();
    done = true;
    poller.join();
    // Order is not checked, only that every recorded call is a notification or a map event, the
    // two kinds the bind asks for.
    for (const std::string& call : listener.Calls()) {
        EXPECT_TRUE(call == "OnUserDataAvailableNotification" || call.rfind("OnUserDataMap ", 0) == 0) << call;
    }
}

// A listener whose notification runs one facade call and keeps what it raised.
struct ReentrantListener : Velorin::EngineListener {
    std::function<void()> call;
    std::string outcome;
    // Runs on the delivering thread, inside the engine's sink. It keeps the outcome text, which is
    // "ok" when the call raised nothing.
    void OnUserDataAvailableNotification() override { outcome = Outcome(call); }
};

TEST(Facade, CallsThatWouldWaitForTheCallbackItselfAreRefusedInsideIt) {
    const std::string tail = " cannot be called from a listener callback: it would wait for the callback itself";
    struct Case {
        EngineOperationMode mode;
        std::function<void(Tessalink&)> call;
        std::string expected;
    };
    // SetQueuedMessageKind is refused under BindListener's name and prefix. Run and Init are
    // refused with the bare text, and DissectRecordingFile is refused only when it blocks.
    const Case cases[] = {
        {kFull, [](Tessalink& t) { t.Shutdown(); }, "Tessalink::Shutdown Error: Velorin::Tessalink::Shutdown" + tail},
        {kFull, [](Tessalink& t) { t.BindListener(nullptr, 0); },
         "Tessalink::BindListener Fatal Error: Velorin::Tessalink::BindListener" + tail},
        {kFull, [](Tessalink& t) { t.SetQueuedMessageKind(0); },
         "Tessalink::BindListener Fatal Error: Velorin::Tessalink::BindListener" + tail},
        {kFull, [](Tessalink& t) { t.UnbindListener(); },
         "Tessalink::UnbindListener Fatal Error: Velorin::Tessalink::UnbindListener" + tail},
        {kFull, [](Tessalink& t) { t.AddReader("T", "App::T", "", ""); },
         "Error Tessalink::AddReader. Error = Velorin::Tessalink::AddReader" + tail},
        {kFull, [](Tessalink& t) { t.RemoveReader("T"); },
         "Error Tessalink::RemoveReader. Error = Velorin::Tessalink::RemoveReader" + tail},
        {kFull, [](Tessalink& t) { t.UpdateReaderFilter("T", ""); },
         "Error Tessalink::UpdateReaderFilter. Error = Velorin::Tessalink::UpdateReaderFilter" + tail},
        {kFull, [](Tessalink& t) { t.AddWriter("T", "App::T", ""); },
         "Error Tessalink::AddWriter. Error = Velorin::Tessalink::AddWriter" + tail},
        {kFull, [](Tessalink& t) { t.Run(); }, "Velorin::Tessalink::Run" + tail},
        {kFull, [](Tessalink& t) { t.Init(ConfigurationFor(kFull)); }, "Velorin::Tessalink::Init" + tail},
        {kRecording, [](Tessalink& t) { t.DissectRecordingFile("a.pcap", true); },
         "PassiveEngine::DissectRecordingFile Error : Velorin::Tessalink::DissectRecordingFile" + tail},
        // Calls that do not wait stay allowed.
        {kRecording, [](Tessalink& t) { t.DissectRecordingFile("a.pcap", false); }, "ok"},
        {kFull, [](Tessalink& t) { t.GetNextDissectedSample(); }, "ok"},
        {kFull, [](Tessalink& t) { t.InjectMessage("W", "{}", true, false, false); }, "ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        Running r(c.mode);
        ReentrantListener listener;
        // The lambda holds r by reference, and the case runs inside the notification raised by
        // Deliver.
        listener.call = [&] { c.call(r.engine); };
        r.engine.BindListener(&listener, Velorin::ON_USER_DATA_AVAILABLE_NOTIFICATION);
        Deliver(r.Made(), 1, DissectedSample::kUserData);
        EXPECT_EQ(listener.outcome, c.expected);
        // A refused call leaves the object Running.
        EXPECT_EQ(Probe(r.engine), State::Running);
    }
}

TEST(Facade, ACallbackMayDriveAnotherEngineObject) {
    Running a(kFull);
    auto b = std::make_unique<Running>(kRecording);
    ReentrantListener listener;
    // Calls on a different object do not wait for a's callback, so both are allowed inside it.
    listener.call = [&] {
        b->engine.SetQueuedMessageKind(Velorin::ON_USER_DATA_AVAILABLE_NOTIFICATION);
        b->engine.Shutdown();
    };
    a.engine.BindListener(&listener, Velorin::ON_USER_DATA_AVAILABLE_NOTIFICATION);
    Deliver(a.Made(), 1, DissectedSample::kUserData);
    EXPECT_EQ(listener.outcome, "ok");
    EXPECT_EQ(Probe(b->engine), State::ShutDown);
}

TEST(Facade, ShutdownReleasesTheEngineAndAFailedOneMayBeRepeated) {
    InstalledDoubles doubles;
    {
        Tessalink engine;
        engine.Init(ConfigurationFor(kRecording));
        engine.Run();
        doubles.script->FailWith("Terminate", "pool stuck");
        EXPECT_EQ(Outcome([&] { engine.Shutdown(); }), "Tessalink::Shutdown Error: pool stuck");
        // A failed Shutdown leaves the object Initialised, not ShutDown, so Shutdown can be called
        // again.
        EXPECT_EQ(Probe(engine), State::Initialised);
        doubles.script->Succeed("Terminate");
        engine.Shutdown();
        EXPECT_EQ(Probe(engine), State::ShutDown);
        // Null after the successful Shutdown shows the facade released the engine.
        EXPECT_TRUE(doubles.script->LastEngine() == nullptr);
        // Shutdown on an object already shut down raises nothing.
        engine.Shutdown();
    }
    {
        Tessalink running;  // destruction shuts a running engine down
        running.Init(ConfigurationFor(kActiveStatic));
        running.Run();
    }
    // Destroying a running object ends with a Terminate call.
    EXPECT_EQ(doubles.script->Calls().back(), "Terminate");
    {
        Tessalink failing;
        failing.Init(ConfigurationFor(kActiveStatic));
        // Terminate fails during destruction. The destructor logs the failure instead of throwing,
        // which the check below reads.
        doubles.script->FailWith("Terminate", "ignored");
    }
    EXPECT_THAT(LogText(), HasSubstr(":~Tessalink Exception"));
}

TEST(Facade, NotInitialisedRefusalsAreLoggedBareThenWrapped) {
    Tessalink engine;
    EXPECT_ANY_THROW(engine.UnbindListener());
    EXPECT_ANY_THROW(engine.BindListener(nullptr, 0));
    const std::vector<std::string> lines = testlog::Lines(LogText());
    std::vector<std::string> refusals;
    for (const std::string& line : lines) {
        if (line.find("listener if Engine is not initialized") != std::string::npos) {
            // Keeps the text from two characters past the second "] [". For "[t] [log] [error] [7]
            // Cannot bind ...", the first "] [" follows "[t" and the second follows "[log", so the
            // substring starts at "[error] [7] Cannot bind ...".
            refusals.push_back(line.substr(line.find("] [", line.find("] [") + 1) + 2));
        }
    }
    // The unbind refusal has no record of its own; the bind refusal is logged bare, then wrapped.
    ASSERT_GE(refusals.size(), 3u);
    // Only the last three matching records are checked, because earlier tests may have logged
    // similar lines.
    const std::vector<std::string> last(refusals.end() - 3, refusals.end());
    EXPECT_THAT(
        last[0],
        testing::MatchesRegex(
            R"(\[fatal\] \[[0-9]+\] Tessalink::UnbindListener Fatal Error: Cannot unbind listener if Engine is not initialized)"));
    EXPECT_THAT(last[1],
                testing::MatchesRegex(R"(\[error\] \[[0-9]+\] Cannot bind listener if Engine is not initialized)"));
    EXPECT_THAT(
        last[2],
        testing::MatchesRegex(
            R"(\[fatal\] \[[0-9]+\] Tessalink::BindListener Fatal Error: Cannot bind listener if Engine is not initialized)"));
}

TEST(Facade, TopicMapOfAParticipantFile) {
    // std::map orders its keys, so "Other" comes before "Topic".
    EXPECT_THAT(Tessalink::GetTopicNameToTypeNameMap(kDdsFolder + "/2_participant.xml"),
                ElementsAre(std::pair<const std::string, std::string>("Other", "App::T"),
                            std::pair<const std::string, std::string>("Topic", "App::T")));
    const std::string call = "Velorin::Tessalink::GetTopicNameToTypeNameMap";
    const std::string missing = kDdsFolder + "/missing.xml";
    // The texts are compared whole, with the spacing the facade builds them with.
    EXPECT_EQ(Outcome([&] { Tessalink::GetTopicNameToTypeNameMap(missing); }),
              call + " dissection error with " + missing + " . Error: " + call + " directory / file " + missing +
                  " doesn't exist");
    EXPECT_EQ(Outcome([&] { Tessalink::GetTopicNameToTypeNameMap(kDdsFolder); }),
              call + " dissection error with " + kDdsFolder + " . Error: " + call + kDdsFolder + " isn't  a file");
}

TEST(Facade, FactoryFromAFileGoesThroughTheFactory) {
    const auto folder = testlog::MakeTempFolder();
    std::ofstream(folder / "Velorin_Tessalink_Config.xml") << "<Velorin><factory><logging/></factory></Velorin>";
    // The global environment has already configured the factory, so an existing folder is refused.
    // A missing path is answered by the existence check first.
    EXPECT_EQ(Outcome([&] { Tessalink::SetFactoryConfiguration(folder.string()); }),
              "EngineFactory is already configured");
    EXPECT_EQ(Outcome([&] { Tessalink::SetFactoryConfiguration((folder / "none").string()); }),
              " directory / file " + (folder / "none").string() + " doesn't exist");
}

TEST(Facade, AdapterListHasLoopback) {
    const auto adapters = Tessalink::GetAvailableNetworkAdaptersList();
    // The list must include "lo" and be sorted.
    EXPECT_THAT(adapters, testing::Contains("lo"));
    EXPECT_TRUE(std::is_sorted(adapters.begin(), adapters.end()));
}

}  // namespace
}  // namespace facadetest
