// Delivery of dissected samples to the bound listener and the sample queue.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Velorin/DissectedSampleInterface.h"
#include "Velorin/EngineListenerEventsOptions.h"
#include "core/engine/DDSEngine.h"
#include "core/engine/DeliveryScope.h"
#include "core/engine/DeliveryTestSupport.h"
#include "core/engine/DissectedSampleHolder.h"
#include "core/engine/EngineDB.h"
#include "core/engine/SampleJsonText.h"

namespace {

using namespace deliverytest;
using testing::ElementsAre;
using testing::IsEmpty;
using Velorin::EngineListenerEventsOptions;

// An engine as the derived engines leave it after their Init: a database and a bound sink.
struct Engine {
    // Creates the sink before the database, because the database is constructed with the sink. The
    // producer uses the XML types from the test support header.
    explicit Engine(std::shared_ptr<InternalEngineConfiguration> configuration = MakeConfiguration())
        : engine(configuration, &lock), producer(MakeProducer(configuration)) {
        engine.sampleSink = engine.MakeSampleSink();
        engine.engineDB = std::make_shared<EngineDB>(configuration, engine.sampleSink);
    }

    // Builds a sample of the given kind whose document is {"SampleData":{"b":b}} and whose field
    // map holds SampleData.b, so the JSON and MAP callbacks get matching content.
    std::shared_ptr<DissectedSample> Sample(std::int32_t kind, std::int32_t b = 1) {
        Json document = Json::object();
        document["SampleData"]["b"] = b;
        return Made(*producer, engine.configuration, document, {{"SampleData.b", std::to_string(b)}}, kind);
    }

    void Deliver(std::shared_ptr<DissectedSample> sample) { engine.sampleSink(std::move(sample), producer.get()); }

    // Declared before engine, so it is constructed first and destroyed last; the engine keeps its
    // address.
    std::shared_mutex lock;
    DDSEngine engine;
    std::shared_ptr<Producer> producer;
};

// The callbacks in the order a delivery makes them; each with the kind it serves.
struct Step {
    EngineListenerEventsOptions flag;
    // 0 or 1, compared in the tests against DissectedSample::kUserData and kDiscoveryData.
    std::int32_t kind;
    // "push" marks a queue push rather than a callback. In the notification steps the push comes
    // before the call.
    std::vector<std::string> calls;
};

const std::vector<Step>& DeliveryOrder() {
    static const std::vector<Step> order = {
        {Velorin::ON_USER_DATA_JSON, 0, {R"(OnUserDataJson {"SampleData":{"b":1}})"}},
        {Velorin::ON_DISCOVERY_DATA_JSON, 1, {R"(OnDiscoveryDataJson {"SampleData":{"b":1}})"}},
        {Velorin::ON_USER_DATA_MAP, 0, {"OnUserDataMap SampleData.b=1;"}},
        {Velorin::ON_DISCOVERY_DATA_MAP, 1, {"OnDiscoveryDataMap SampleData.b=1;"}},
        {Velorin::ON_USER_DATA_AVAILABLE_NOTIFICATION, 0, {"push", "OnUserDataAvailableNotification"}},
        {Velorin::ON_DISCOVERY_DATA_AVAILABLE_NOTIFICATION, 1, {"push", "OnDiscoveryDataAvailableNotification"}},
    };
    return order;
}

// For each mask from 0 to 63, each sample kind, and with and without a listener, this binds the
// mask, delivers one sample and derives the expected calls and pushes from DeliveryOrder.
TEST(Delivery, CallbackOrderForEveryEventKindCombination) {
    for (std::uint32_t mask = 0; mask < 64; ++mask) {
        for (std::int32_t kind : {DissectedSample::kUserData, DissectedSample::kDiscoveryData}) {
            for (bool withListener : {true, false}) {
                SCOPED_TRACE("mask " + std::to_string(mask) + " kind " + std::to_string(kind) +
                             (withListener ? " listener" : " no listener"));
                Engine e;
                RecordingListener listener;
                // A null listener still records the kinds, which is why pushes are expected even
                // without any callback.
                e.engine.BindListener(withListener ? &listener : nullptr, mask);
                e.Deliver(e.Sample(kind));

                std::vector<std::string> expected;
                std::size_t expectedPushes = 0;
                for (const Step& step : DeliveryOrder()) {
                    // A step applies only when its flag is in the mask and its kind matches the
                    // sample. For example, ON_USER_DATA_JSON plus
                    // ON_USER_DATA_AVAILABLE_NOTIFICATION with a user sample expects the JSON
                    // call, then the notification, and one queued sample.
                    if ((mask & static_cast<std::uint32_t>(step.flag)) == 0 || step.kind != kind)
                        continue;
                    for (const std::string& call : step.calls) {
                        // Pushes are counted whether or not a listener is bound.
                        if (call == "push") {
                            ++expectedPushes;
                        } else if (withListener) {
                            expected.push_back(call);
                        }
                    }
                }
                EXPECT_EQ(listener.Calls(), expected);
                EXPECT_EQ(e.engine.Database().SampleQueueSize(), expectedPushes);
            }
        }
    }
}

TEST(Delivery, TheSampleIsQueuedBeforeItsNotification) {
    Engine e;
    struct PopOnNotification : RecordingListener {
        EngineDB* database = nullptr;
        std::shared_ptr<DissectedSample> popped;
        // Pops inside the callback. Getting the delivered sample back proves it was queued before
        // the notification was made.
        void OnUserDataAvailableNotification() override { popped = database->PopSample(); }
    } listener;
    listener.database = &e.engine.Database();
    e.engine.BindListener(&listener, Velorin::ON_USER_DATA_AVAILABLE_NOTIFICATION);
    auto sample = e.Sample(DissectedSample::kUserData);
    e.Deliver(sample);
    EXPECT_EQ(listener.popped, sample);
}

// One bind attempt: which outputs the configuration enables, the kinds requested, and the expected
// error text.
struct Refusal {
    bool json;
    bool map;
    std::uint32_t kinds;
    const char* message;  // nullptr: accepted
};

TEST(Delivery, BindRefusesKindsWhoseOutputIsDisabledAndLeavesNoListener) {
    const char* jsonRefusal = "Cannot register to JSON based events without enabling the engine JSON output";
    const char* mapRefusal = "Cannot register to MAP based events without enabling the engine MAP output";
    // With both outputs disabled, asking for MAP and JSON reports only the JSON refusal. The
    // accepted notification case also carries the extra bit 0x40000000, which must be stored
    // unchanged.
    const Refusal cases[] = {
        {false, true, Velorin::ON_USER_DATA_JSON, jsonRefusal},
        {false, true, Velorin::ON_DISCOVERY_DATA_JSON, jsonRefusal},
        {true, false, Velorin::ON_USER_DATA_MAP, mapRefusal},
        {true, false, Velorin::ON_DISCOVERY_DATA_MAP, mapRefusal},
        {false, false, Velorin::ON_USER_DATA_MAP | Velorin::ON_USER_DATA_JSON, jsonRefusal},
        {false, false, Velorin::ON_USER_DATA_AVAILABLE_NOTIFICATION | 0x40000000u, nullptr},
        {true, false, Velorin::ON_USER_DATA_JSON, nullptr},
        {false, true, Velorin::ON_DISCOVERY_DATA_MAP, nullptr},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.kinds);
        Engine e(MakeConfiguration(c.json, c.map));
        RecordingListener before;
        RecordingListener listener;
        // Binds a first listener so the test can show that a refused bind removes it as well.
        e.engine.BindListener(&before, Velorin::ON_USER_DATA_AVAILABLE_NOTIFICATION);
        if (c.message == nullptr) {
            e.engine.BindListener(&listener, c.kinds);
            EXPECT_EQ(e.engine.Database().listener, &listener);
            // Kinds are stored exactly as passed, even when the configuration disables both
            // outputs for a notification-only request.
            EXPECT_EQ(e.engine.Database().eventKinds, c.kinds);
            continue;
        }
        EXPECT_THAT([&] { e.engine.BindListener(&listener, c.kinds); },
                    testing::ThrowsMessage<std::runtime_error>(testing::StrEq(c.message)));
        // A refused bind leaves no listener and no kinds, rather than keeping the earlier binding.
        EXPECT_EQ(e.engine.Database().listener, nullptr);
        EXPECT_EQ(e.engine.Database().eventKinds, 0u);
        // The listener bound before is gone too: nothing is queued or called.
        e.Deliver(e.Sample(DissectedSample::kUserData));
        EXPECT_THAT(before.Calls(), IsEmpty());
        EXPECT_EQ(e.engine.Database().SampleQueueSize(), 0u);
    }
}

TEST(Delivery, QueuedSamplesComeOutInOrderAndTheQueueHasNoBound) {
    Engine e;
    e.engine.BindListener(
        nullptr, Velorin::ON_USER_DATA_AVAILABLE_NOTIFICATION | Velorin::ON_DISCOVERY_DATA_AVAILABLE_NOTIFICATION);
    constexpr int kCount = 10000;
    for (int i = 0; i < kCount; ++i) {
        // Alternates kinds with i % 2 and sets b to i, so the popped b values show first-in,
        // first-out order across both kinds.
        e.Deliver(e.Sample(i % 2, i));
    }
    // All 10000 samples are held, so the queue neither drops nor limits samples.
    ASSERT_EQ(e.engine.Database().SampleQueueSize(), static_cast<std::size_t>(kCount));
    for (int i = 0; i < kCount; ++i) {
        auto sample = e.engine.Database().PopSample();
        ASSERT_NE(sample, nullptr);
        ASSERT_EQ(sample->ddsSample->outputter.mapOutput.at("SampleData.b"), std::to_string(i));
    }
    // Popping an empty queue gives nullptr.
    EXPECT_EQ(e.engine.Database().PopSample(), nullptr);
}

TEST(Delivery, UnorderedFormatSortsEveryLevelForListenersOnly) {
    Engine e(MakeConfiguration(true, true, Velorin::JsonFieldsOrderingFormat::STANDARDIZED_UNORDERED));
    RecordingListener listener;
    e.engine.BindListener(&listener, Velorin::ON_USER_DATA_JSON | Velorin::ON_USER_DATA_AVAILABLE_NOTIFICATION);
    e.Deliver(Dissected(*e.producer, e.engine.configuration, 7, "x"));
    ASSERT_EQ(listener.Calls().size(), 2u);
    // In STANDARDIZED_UNORDERED the listener's text has its keys sorted at every level: a, b, n,
    // and inside n, c then d.
    EXPECT_EQ(listener.Calls()[0], R"(OnUserDataJson {"SampleData":{"a":"x","b":7,"n":{"c":0,"d":0}}})");
    // The queued sample keeps the order of the dissection.
    EXPECT_EQ(StrictJsonText(*e.engine.Database().PopSample()->ddsSample),
              R"({"SampleData":{"b":7,"a":"x","n":{"d":0,"c":0}}})");
}

TEST(Delivery, TypeBasedFormatKeepsTheDissectionOrder) {
    Engine e;
    RecordingListener listener;
    e.engine.BindListener(&listener, Velorin::ON_USER_DATA_JSON);
    // Type-based ordering passes the dissection order (b, a, n and d, c) and the valid UTF-8
    // string through unchanged.
    e.Deliver(Dissected(*e.producer, e.engine.configuration, 7, "\xc3\xa9"));
    EXPECT_THAT(listener.Calls(),
                ElementsAre("OnUserDataJson {\"SampleData\":{\"b\":7,\"a\":\"\xc3\xa9\",\"n\":{\"d\":0,\"c\":0}}}"));
}

TEST(Delivery, InvalidUtf8IsReplacedForListenersAndRefusedByToJson) {
    for (auto ordering : {Velorin::JsonFieldsOrderingFormat::TYPE_BASED_ORDERING,
                          Velorin::JsonFieldsOrderingFormat::STANDARDIZED_UNORDERED}) {
        Engine e(MakeConfiguration(true, true, ordering));
        RecordingListener listener;
        e.engine.BindListener(&listener,
                              Velorin::ON_DISCOVERY_DATA_JSON | Velorin::ON_DISCOVERY_DATA_AVAILABLE_NOTIFICATION);
        Json document;
        // Two bytes that are not valid UTF-8.
        document["SampleData"]["entity_name"] = std::string("ab\xff\xfe");
        e.Deliver(Made(*e.producer, e.engine.configuration, document, {}, DissectedSample::kDiscoveryData));
        // Under both orderings the listener gets each invalid byte replaced by the replacement
        // character's UTF-8 sequence.
        EXPECT_THAT(listener.Calls(),
                    ElementsAre("OnDiscoveryDataJson {\"SampleData\":{\"entity_name\":\"ab\xef\xbf\xbd\xef\xbf\xbd\"}}",
                                "OnDiscoveryDataAvailableNotification"));
        auto queued = e.engine.Database().PopSample();
        // The queued sample keeps the raw bytes, so strict serialisation through nlohmann::json
        // throws type_error.
        EXPECT_THROW(StrictJsonText(*queued->ddsSample), nlohmann::json::type_error);
    }
}

// A sample is dissected only into the outputs the registered kinds take; queued samples offer both. One made
// before its output was asked for is handled, for that output, as if it had come before the listener.
TEST(Delivery, SamplesGetOnlyTheOutputsTheRegisteredKindsTake) {
    struct Case {
        std::uint32_t kinds;
        bool json;
        bool map;
    };
    // A JSON kind gives only JSON output and a MAP kind only the map. A notification kind gives
    // both, because a queued sample must offer both. No kinds gives neither.
    for (const Case& c : {Case{Velorin::ON_USER_DATA_JSON, true, false}, Case{Velorin::ON_DISCOVERY_DATA_MAP, false, true},
                          Case{Velorin::ON_USER_DATA_AVAILABLE_NOTIFICATION, true, true}, Case{0, false, false}}) {
        SCOPED_TRACE(c.kinds);
        Engine e;
        RecordingListener listener;
        e.engine.BindListener(&listener, c.kinds);
        auto sample = Dissected(*e.producer, e.engine.configuration, 7, "x");
        const Outputter& out = sample->ddsSample->outputter;
        EXPECT_EQ(out.JsonEnabled(), c.json);
        EXPECT_EQ(out.MapEnabled(), c.map);
        EXPECT_EQ(out.mapOutput.empty(), !c.map);
        // With JSON off, the SampleData member is left null.
        EXPECT_EQ(out.Document().at("SampleData").is_null(), !c.json);
    }

    Engine e;
    RecordingListener listener;
    e.engine.BindListener(&listener, Velorin::ON_USER_DATA_JSON);
    // Dissected while only JSON is registered, so this sample has no map output.
    auto early = Dissected(*e.producer, e.engine.configuration, 1, "x");
    e.engine.BindListener(&listener, Velorin::ON_USER_DATA_JSON | Velorin::ON_USER_DATA_MAP |
                                         Velorin::ON_USER_DATA_AVAILABLE_NOTIFICATION);
    // The early sample gets only its JSON callback: no map call and no push, so the queue ends
    // holding only the second sample.
    e.Deliver(early);
    e.Deliver(Dissected(*e.producer, e.engine.configuration, 2, "y"));
    EXPECT_THAT(listener.Calls(),
                ElementsAre(R"(OnUserDataJson {"SampleData":{"b":1,"a":"x","n":{"d":0,"c":0}}})",
                            R"(OnUserDataJson {"SampleData":{"b":2,"a":"y","n":{"d":0,"c":0}}})",
                            "OnUserDataMap SampleData.a=y;SampleData.b=2;SampleData.n.c=0;SampleData.n.d=0;",
                            "OnUserDataAvailableNotification"));
    EXPECT_EQ(e.engine.Database().SampleQueueSize(), 1u);
    // Unbinding takes every output away.
    e.engine.Database().ClearListener();
    // After ClearListener no kind is registered, so dissection produces no JSON.
    EXPECT_FALSE(Dissected(*e.producer, e.engine.configuration, 3, "z")->ddsSample->outputter.JsonEnabled());
}

TEST(Delivery, TheFieldMapReachesTheListenerItself) {
    Engine e;
    struct MapAddress : Velorin::EngineListener {
        const void* seen = nullptr;
        // Stores the address of the map it receives.
        void OnUserDataMap(const std::map<std::string, std::string>& fields) override { seen = &fields; }
    } listener;
    e.engine.BindListener(&listener, Velorin::ON_USER_DATA_MAP);
    auto sample = e.Sample(DissectedSample::kUserData);
    e.Deliver(sample);
    // Equal addresses show the callback got the sample's own mapOutput rather than a copy.
    EXPECT_EQ(listener.seen, &sample->ddsSample->outputter.mapOutput);
}

TEST(Delivery, AThrowingCallbackEndsOnlyItsSampleAndReleasesTheGate) {
    Engine e;
    struct Throwing : RecordingListener {
        // Throws before recording anything, so Calls stays empty.
        void OnUserDataJson(const std::string&) override { throw std::runtime_error("listener failed"); }
    } listener;
    e.engine.BindListener(&listener, Velorin::ON_USER_DATA_JSON | Velorin::ON_USER_DATA_MAP |
                                         Velorin::ON_USER_DATA_AVAILABLE_NOTIFICATION);
    EXPECT_THAT([&] { e.Deliver(e.Sample(DissectedSample::kUserData)); },
                testing::ThrowsMessage<std::runtime_error>(testing::StrEq("listener failed")));
    // Because the JSON callback comes first, its exception prevents the map call, the push and the
    // notification for that sample.
    EXPECT_THAT(listener.Calls(), IsEmpty());
    EXPECT_EQ(e.engine.Database().SampleQueueSize(), 0u);
    // The delivery scope is left even though the delivery ended with an exception.
    EXPECT_FALSE(DeliveryScope::InsideDeliveryOf(&e.engine));
    // The gate is free again: a listener change does not wait.
    e.engine.Database().ClearListener();
    e.Deliver(e.Sample(DissectedSample::kUserData));
}

TEST(Delivery, CallbacksRunInsideADeliveryOfTheirEngine) {
    Engine e;
    Engine other;
    struct Probe : Velorin::EngineListener {
        const DDSEngine* self = nullptr;
        const DDSEngine* other = nullptr;
        bool insideOwn = false;
        // Starts as true, so a notification that never runs fails the check on insideOther.
        bool insideOther = true;
        void OnUserDataAvailableNotification() override {
            insideOwn = DeliveryScope::InsideDeliveryOf(self);
            insideOther = DeliveryScope::InsideDeliveryOf(other);
        }
    } listener;
    listener.self = &e.engine;
    listener.other = &other.engine;
    e.engine.BindListener(&listener, Velorin::ON_USER_DATA_AVAILABLE_NOTIFICATION);
    e.Deliver(e.Sample(DissectedSample::kUserData));
    EXPECT_TRUE(listener.insideOwn);
    EXPECT_FALSE(listener.insideOther);
    // Once the callback has returned, no delivery of this engine is in progress.
    EXPECT_FALSE(DeliveryScope::InsideDeliveryOf(&e.engine));
}

TEST(Delivery, AnEmptyHandleAnswersNothing) {
    // Default-constructed and wrapping no sample; each accessor returns an empty or zero value
    // instead of failing.
    const Velorin::DissectedSampleInterface handle;
    EXPECT_TRUE(handle.IsNull());
    EXPECT_EQ(handle.TypeName(), "");
    EXPECT_EQ(handle.BufferMaxSize(), 0u);
    EXPECT_EQ(handle.GetBuffer(), nullptr);
    EXPECT_EQ(handle.ToJson(), "");
    EXPECT_THAT(handle.ToMap(), IsEmpty());
}

TEST(Delivery, DestroyingTheDatabaseReleasesQueuedSamples) {
    Engine e;
    e.engine.BindListener(nullptr, Velorin::ON_USER_DATA_AVAILABLE_NOTIFICATION);
    std::weak_ptr<DissectedSample> queued;
    {
        auto sample = e.Sample(DissectedSample::kUserData);
        queued = sample;
        e.Deliver(sample);
    }
    EXPECT_FALSE(queued.expired());
    // Resetting the database releases its queue, and the queued sample with it.
    e.engine.engineDB.reset();
    EXPECT_TRUE(queued.expired());
}

}  // namespace
