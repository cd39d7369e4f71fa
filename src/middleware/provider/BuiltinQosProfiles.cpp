/*
 * Supplies the fixed list of built-in QoS profile names, each qualified with the BuiltinQosLib
 * library. The list is built once as a vector that every caller shares.
 */
#include "middleware/provider/BuiltinQosProfiles.h"

namespace mw {

const std::vector<std::string>& BuiltinQosProfileNames() {
    // The lambda initialises this function-local static on the first call only, and does so
    // thread-safely. The returned reference stays valid for the rest of the program.
    static const std::vector<std::string> names = [] {
        // Unqualified names, in the order they are returned; adding or removing one here changes
        // the list every caller sees.
        const char* const profiles[] = {
            "Baseline",
            "Baseline.5.0.0",
            "Baseline.5.1.0",
            "Baseline.5.2.0",
            "Baseline.5.3.0",
            "Baseline.6.0.0",
            "Baseline.6.1.0",
            "Generic.510TransportCompatibility",
            "Generic.AutoTuning",
            "Generic.BestEffort",
            "Generic.Common",
            "Generic.ConnextMicroCompatibility",
            "Generic.ConnextMicroCompatibility.2.4.3",
            "Generic.KeepLastReliable",
            "Generic.KeepLastReliable.LargeData",
            "Generic.KeepLastReliable.LargeData.FastFlow",
            "Generic.KeepLastReliable.LargeData.MediumFlow",
            "Generic.KeepLastReliable.LargeData.SlowFlow",
            "Generic.KeepLastReliable.Persistent",
            "Generic.KeepLastReliable.Transient",
            "Generic.KeepLastReliable.TransientLocal",
            "Generic.MinimalMemoryFootprint",
            "Generic.Monitoring.Common",
            "Generic.OtherDDSVendorCompatibility",
            "Generic.Participant.LargeData",
            "Generic.Participant.LargeData.Monitoring",
            "Generic.Security",
            "Generic.StrictReliable",
            "Generic.StrictReliable.HighThroughput",
            "Generic.StrictReliable.LargeData",
            "Generic.StrictReliable.LargeData.FastFlow",
            "Generic.StrictReliable.LargeData.MediumFlow",
            "Generic.StrictReliable.LargeData.SlowFlow",
            "Generic.StrictReliable.LowLatency",
            "Pattern.AlarmEvent",
            "Pattern.AlarmStatus",
            "Pattern.Event",
            "Pattern.LastValueCache",
            "Pattern.PeriodicData",
            "Pattern.ReliableStreaming",
            "Pattern.Status",
            "Pattern.Streaming",
        };
        std::vector<std::string> full;
        // Each entry gains the library prefix, so "Pattern.Event" becomes
        // "BuiltinQosLib::Pattern.Event".
        for (const char* profile : profiles) full.push_back(std::string("BuiltinQosLib::") + profile);
        return full;
    }();
    return names;
}

}  // namespace mw
