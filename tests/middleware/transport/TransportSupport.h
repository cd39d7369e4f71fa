/*
 * Helpers for the transport tests. ExchangeProvider loads the exchange profile file from the test
 * data directory, and Profile reads the effective QoS of the "Lib::Reliable" profile from it.
 * Track builds a sample of a given type, and Serialize encodes it as XCDR1. TakeAtLeast and
 * Eventually poll every 10 ms until a count or a predicate is reached, or until a deadline passes.
 */
#pragma once

// Shared pieces of the transport tests: the exchange definitions, sample building and bounded waits.

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "middleware/cdr/Cdr.h"
#include "middleware/provider/QosProvider.h"
#include "middleware/transport/Participant.h"

namespace mw::test {

inline std::shared_ptr<QosProvider> ExchangeProvider()
{
    auto provider = std::make_shared<QosProvider>();
    ProfilePolicy policy;
    // The data directory comes from the VT_TEST_DATA_DIR build definition.
    policy.urlProfiles = {std::string(VT_TEST_DATA_DIR) + "/exchange.xml"};
    provider->SetPolicy(policy);
    return provider;
}

inline XmlTree Profile(const QosProvider& provider, QosKind kind)
{
    return provider.Qos()->Effective("Lib::Reliable", kind);
}

// A Demo::Track: the union holds ticks for IDLE, the target otherwise; `waypoints` route entries.
inline DynamicData Track(const DynamicTypePtr& type, std::int32_t id, std::int32_t mode, float speed, std::uint32_t waypoints)
{
    DynamicData d(type);
    d.SetInt32("id", id);
    auto& command = d.Loan("command");
    command.SetDiscriminator(mode);
    // Mode 1 takes the ticks branch, computed as id*100, so id 3 gives 300 ticks; any other mode
    // stores a target string instead.
    if (mode == 1)
        command.SetUInt32("ticks", static_cast<std::uint32_t>(id) * 100);
    else
        command.SetString("target", "target-" + std::to_string(id));
    auto& route = d.Loan("route");
    route.SetLength(waypoints);
    // Positions are 1-based, and x is half the position, so wp1 has x 0.5 and wp4 has x 2.0.
    for (std::uint32_t i = 1; i <= waypoints; ++i) {
        route.Loan(AtPosition(i)).SetString("name", "wp" + std::to_string(i));
        route.Loan(AtPosition(i)).SetFloat64("x", i * 0.5);
    }
    d.SetFloat32("speed", speed);
    return d;
}

inline std::vector<std::uint8_t> Serialize(const DynamicData& d)
{
    return ToCdrBuffer(d, Encoding{CdrVersion::XCDR1, true});
}

// Takes until `count` samples arrived or the time is up (from our reader or a peer's).
template <class Reader>
std::vector<ReceivedSample> TakeAtLeast(Reader& reader, std::size_t count, std::chrono::milliseconds limit = std::chrono::milliseconds(8000))
{
    std::vector<ReceivedSample> all;
    const auto end = std::chrono::steady_clock::now() + limit;
    // Whole batches are appended, so the result can exceed count; on timeout it holds whatever
    // arrived, possibly fewer.
    while (all.size() < count && std::chrono::steady_clock::now() < end) {
        for (auto& s : reader.Take()) all.push_back(std::move(s));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return all;
}

template <class Pred>
bool Eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(8000))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    // The predicate is checked before each deadline test, so it gets at least one check even with
    // a zero limit.
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace mw::test
