/*
 * Lets facade tests stand in for the real engines. InstalledDoubles installs makers that build
 * ActiveEngineDouble or PassiveEngineDouble around one shared Script. Each double reports every
 * call to that Script as a text such as "AddReader(T,App::T,,)", and Step may throw the failure
 * text the test has set. The Script keeps a weak reference to the newest engine made, so a test
 * can reach that engine's sink and see whether the facade still holds it. When InstalledDoubles
 * goes away, the makers installed before it are put back.
 */
#pragma once

// Stand-ins for the active and passive engines, installed through the facade's engine makers. They
// behave as the engines promise the facade: Init loads the DDS XML first (InitBase), binds the sample
// sink and creates the database; Terminate sets the terminated flag and takes the engine lock. Every
// operation is recorded, and any of them can be told to fail with a given text.

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/engine/EngineDB.h"
#include "core/engine/EngineServices.h"
#include "core/facade/EngineMakers.h"

namespace facadetest {

// What the test tells the doubles and what they report back.
class Script {
public:
    // Records the operation, then raises the failure set for it, if any.
    void Step(const std::string& operation) {
        // Step records the full text before it checks for a failure, so a failed operation still
        // shows in Calls. The failure key is the text before the first '(':
        // "AddReader(T,App::T,,)" looks up "AddReader". Without a '(', find gives npos and substr
        // keeps the whole text, so "Run" looks up "Run". The lock_guard is released as the
        // exception unwinds.
        std::lock_guard lock(mutex);
        calls.push_back(operation);
        const auto failure = failures.find(operation.substr(0, operation.find('(')));
        if (failure != failures.end()) {
            throw std::runtime_error(failure->second);
        }
    }
    void FailWith(const std::string& operation, const std::string& text) {
        std::lock_guard lock(mutex);
        // A second FailWith for the same operation replaces its text. Keys are bare operation
        // names without arguments, matching what Step strips.
        failures[operation] = text;
    }
    void Succeed(const std::string& operation) {
        std::lock_guard lock(mutex);
        // Erasing an operation that has no failure set does nothing.
        failures.erase(operation);
    }
    std::vector<std::string> Calls() const {
        std::lock_guard lock(mutex);
        return calls;
    }
    void Remember(std::shared_ptr<DDSEngine> engine) {
        std::lock_guard lock(mutex);
        lastEngine = std::move(engine);
    }
    std::shared_ptr<DDSEngine> LastEngine() const {
        std::lock_guard lock(mutex);
        // lock() gives null once no shared_ptr to the newest engine is left, which is how tests
        // see that the facade released it.
        return lastEngine.lock();
    }

    // These two fields are read and written without the mutex. DiscoveredWriters returns a copy of
    // writers, and each InjectMessage overwrites lastDocument.
    std::vector<DiscoveredWriter> writers;
    nlohmann::json lastDocument;

private:
    mutable std::mutex mutex;
    std::vector<std::string> calls;
    std::map<std::string, std::string> failures;
    // Held weakly so the script never keeps an engine alive by itself.
    std::weak_ptr<DDSEngine> lastEngine;
};

template <class Services>
class EngineDouble : public Services {
public:
    EngineDouble(std::shared_ptr<InternalEngineConfiguration> engineConfiguration, std::shared_mutex* lock,
                 std::shared_ptr<Script> testScript)
        : Services(std::move(engineConfiguration), lock), script(std::move(testScript)) {}

    // The "Init" failure is raised only after the sink and database are built, so a failing Init
    // leaves a built engine for the facade to terminate.
    void Init() override {
        this->InitBase();
        this->sampleSink = this->MakeSampleSink();
        this->engineDB = std::make_shared<EngineDB>(this->configuration, this->sampleSink);
        script->Step("Init");
    }

    void Terminate() override {
        // terminated is set before waiting for the exclusive engine lock. Step runs while the lock
        // is held, so a "Terminate" failure is thrown with the lock held and released on unwind.
        this->terminated = true;
        std::unique_lock lock(*this->engineLock);
        script->Step("Terminate");
    }

protected:
    std::shared_ptr<Script> script;
};

class ActiveEngineDouble : public EngineDouble<ActiveEngineServices> {
public:
    using EngineDouble::EngineDouble;

    void Run() override { script->Step("Run"); }
    void InjectMessage(const std::string& dataWriterName, const nlohmann::json& document, bool validateUnusedFields,
                       bool validateOnly, bool fromMap) override {
        // Stored before Step, so a failing injection still leaves the document for the test to
        // compare.
        script->lastDocument = document;
        script->Step("InjectMessage(" + dataWriterName + "," + Flags({validateUnusedFields, validateOnly, fromMap}) +
                     ")");
    }
    void AddReader(const std::string& topicName, const std::string& typeName, const std::string& qosProfileName,
                   const std::string& filter) override {
        // Reader and writer changes take the engine lock exclusively, as Terminate does. Run and
        // InjectMessage record without it.
        std::unique_lock lock(*engineLock);
        script->Step("AddReader(" + topicName + "," + typeName + "," + qosProfileName + "," + filter + ")");
    }
    void UpdateReaderFilter(const std::string& topicName, const std::string& filter) override {
        std::unique_lock lock(*engineLock);
        script->Step("UpdateReaderFilter(" + topicName + "," + filter + ")");
    }
    void RemoveReader(const std::string& topicName) override {
        std::unique_lock lock(*engineLock);
        script->Step("RemoveReader(" + topicName + ")");
    }
    void AddWriter(const std::string& topicName, const std::string& typeName,
                   const std::string& qosProfileName) override {
        std::unique_lock lock(*engineLock);
        script->Step("AddWriter(" + topicName + "," + typeName + "," + qosProfileName + ")");
    }

private:
    // Gives one character per flag in the order given, e.g. {true, false, false} gives "100".
    static std::string Flags(std::initializer_list<bool> flags) {
        std::string text;
        for (bool flag : flags)
            text += flag ? '1' : '0';
        return text;
    }
};

class PassiveEngineDouble : public EngineDouble<PassiveEngineServices> {
public:
    using EngineDouble::EngineDouble;

    void RunNICMonitoring() override { script->Step("RunNICMonitoring"); }
    void DissectRecordingFile(const std::string& recordFilePath, bool blocking) override {
        script->Step("DissectRecordingFile(" + recordFilePath + "," + (blocking ? "1" : "0") + ")");
    }
    void AddWriterDiscoveryData(const std::string& writerGuid, const std::string& topicName,
                                const std::string& typeName) override {
        script->Step("AddWriterDiscoveryData(" + writerGuid + "," + topicName + "," + typeName + ")");
    }
    std::vector<DiscoveredWriter> DiscoveredWriters() const override {
        script->Step("DiscoveredWriters");
        // The copy is returned only after Step, so a scripted DiscoveredWriters failure returns no
        // list.
        return script->writers;
    }
};

// Installs both doubles for the life of the object, then puts back what was installed before.
class InstalledDoubles {
public:
    // Each maker holds the shared script, and each engine it makes is remembered, so LastEngine
    // names the newest one.
    explicit InstalledDoubles(std::shared_ptr<Script> testScript = std::make_shared<Script>()) : script(testScript) {
        previousActive = InstallActiveEngineMaker([testScript](auto configuration, std::shared_mutex* lock) {
            auto engine = std::make_shared<ActiveEngineDouble>(std::move(configuration), lock, testScript);
            testScript->Remember(engine);
            return engine;
        });
        previousPassive = InstallPassiveEngineMaker([testScript](auto configuration, std::shared_mutex* lock) {
            auto engine = std::make_shared<PassiveEngineDouble>(std::move(configuration), lock, testScript);
            testScript->Remember(engine);
            return engine;
        });
    }
    ~InstalledDoubles() {
        // Puts back the makers returned when this object installed its own, so nested
        // InstalledDoubles restore in reverse order.
        InstallActiveEngineMaker(previousActive);
        InstallPassiveEngineMaker(previousPassive);
    }
    // Copies are deleted so only one object puts the saved makers back.
    InstalledDoubles(const InstalledDoubles&) = delete;
    InstalledDoubles& operator=(const InstalledDoubles&) = delete;

    std::shared_ptr<Script> script;

private:
    ActiveEngineMaker previousActive;
    PassiveEngineMaker previousPassive;
};

}  // namespace facadetest
