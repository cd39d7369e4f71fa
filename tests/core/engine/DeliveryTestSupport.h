#pragma once

// Real samples for delivery tests: a processor of a type loaded from DDS-XML, samples dissected by the
// data walk or given a hand-made document, and a listener that records what it is called with.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Velorin/EngineListener.h"
#include "config/InternalEngineConfiguration.h"
#include "core/log/EngineLog.h"
#include "dissection/DataProcessor.h"
#include "dissection/DynamicDataDissector.h"
#include "dissection/SampleRecords.h"
#include "middleware/data/DynamicData.h"
#include "middleware/xml/TypeLoader.h"

namespace deliverytest {

// Keeps the per-sample debug records of many deliveries off the console.
inline const bool kQuietLog = [] {
    EngineLog::SetThreshold(Velorin::warning);
    return true;
}();

// Members b, a and n in that order; n holds d then c.
inline constexpr const char* kTypesXml = R"(<types>
  <struct name="Inner"><member name="d" type="int32"/><member name="c" type="int32"/></struct>
  <struct name="Sample"><member name="b" type="int32"/><member name="a" type="string"/>
    <member name="n" type="nonBasic" nonBasicTypeName="Inner"/></struct>
</types>)";

inline std::shared_ptr<InternalEngineConfiguration> MakeConfiguration(
    bool json = true, bool map = true,
    Velorin::JsonFieldsOrderingFormat ordering = Velorin::JsonFieldsOrderingFormat::TYPE_BASED_ORDERING) {
    auto configuration = std::make_shared<InternalEngineConfiguration>();
    configuration->enableJsonOutput = json;
    configuration->enableMapOutput = map;
    configuration->jsonFieldsOrderingFormat = ordering;
    configuration->outputKinds = (map ? 4u : 0u) | (json ? 8u : 0u);
    return configuration;
}

class Producer : public DataProcessor {
public:
    using DataProcessor::DataProcessor;
    void Operation() override {}
    void Terminate() override {}
};

inline std::shared_ptr<Producer> MakeProducer(const std::shared_ptr<InternalEngineConfiguration>& configuration) {
    mw::TypeRegistry registry;
    mw::LoadTypesFromString(kTypesXml, registry);
    return std::make_shared<Producer>("Sample", registry.Find("Sample"), nullptr, configuration, nullptr);
}

class TestDissectedSample : public DissectedSample {
public:
    using DissectedSample::DissectedSample;
    std::int32_t EngineSide() const override { return 0; }
};

inline std::shared_ptr<DDSSample> EmptySample(const Producer& producer,
                                              const std::shared_ptr<InternalEngineConfiguration>& configuration) {
    auto metadata = std::make_shared<SampleMetadata>(std::make_shared<mw::SampleInfo>(), "Topic", 0, nullptr);
    return std::make_shared<DDSSample>(producer.totalSize, metadata, producer.columns, configuration);
}

// A sample of the type dissected by the data walk, with b and a set.
inline std::shared_ptr<DissectedSample> Dissected(Producer& producer,
                                                  const std::shared_ptr<InternalEngineConfiguration>& configuration,
                                                  std::int32_t b, const std::string& a,
                                                  std::int32_t kind = DissectedSample::kUserData) {
    mw::DynamicData value(producer.dynamicType);
    value.SetInt32("b", b);
    value.SetString("a", a);
    auto sample = EmptySample(producer, configuration);
    DynamicDataDissector::DissectDynamicData(value, sample, configuration);
    return std::make_shared<TestDissectedSample>(sample, &producer, kind);
}

// A sample whose document and field map are given as they are.
inline std::shared_ptr<DissectedSample> Made(Producer& producer,
                                             const std::shared_ptr<InternalEngineConfiguration>& configuration,
                                             Json document, FieldMap fields, std::int32_t kind) {
    auto sample = EmptySample(producer, configuration);
    sample->outputter.sampleJson = std::move(document);
    sample->outputter.mapOutput = std::move(fields);
    return std::make_shared<TestDissectedSample>(sample, &producer, kind);
}

// Records every callback as one line: its name and, for the JSON and MAP callbacks, what it received.
class RecordingListener : public Velorin::EngineListener {
public:
    void OnUserDataJson(const std::string& json) override { Add("OnUserDataJson " + json); }
    void OnUserDataMap(const std::map<std::string, std::string>& fields) override {
        Add("OnUserDataMap " + Text(fields));
    }
    void OnUserDataAvailableNotification() override { Add("OnUserDataAvailableNotification"); }
    void OnDiscoveryDataJson(const std::string& json) override { Add("OnDiscoveryDataJson " + json); }
    void OnDiscoveryDataMap(const std::map<std::string, std::string>& fields) override {
        Add("OnDiscoveryDataMap " + Text(fields));
    }
    void OnDiscoveryDataAvailableNotification() override { Add("OnDiscoveryDataAvailableNotification"); }

    std::vector<std::string> Calls() const {
        std::lock_guard lock(mutex);
        return calls;
    }

private:
    static std::string Text(const std::map<std::string, std::string>& fields) {
        std::string text;
        for (const auto& [key, value] : fields)
            text += key + "=" + value + ";";
        return text;
    }
    void Add(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }

    mutable std::mutex mutex;
    std::vector<std::string> calls;
};

}  // namespace deliverytest
