/*
 * Wraps Cyclone's default reader history cache in a Cache of its own, whose ops table forwards
 * every call to the inner cache. Store and UnregisterWriter first consult and inform the
 * ReaderHistory before forwarding. NewCache builds the outer Cache; Cyclone later calls Associate,
 * which creates the inner one, and FreeCache at the end. A stored sample passes the filter and has
 * its origin remembered; for take-on-store readers it is then moved at once into a queue that Pop
 * drains. CompleteLocked attaches the writer, sequence number and arrival time to each taken
 * sample.
 */
#include "middleware/transport/cyclone/ReaderHistory.h"

#include <dds/ddsc/dds_rhc.h>
#include <dds/ddsi/ddsi_serdata.h>
#include <dds/ddsi/ddsi_tkmap.h>

#include <array>
#include <cstring>

#include "middleware/transport/cyclone/SerializedType.h"
#include "middleware/transport/filter/FilterSlot.h"
#include "middleware/transport/waitset/AsyncWaitSet.h"

// Cyclone's own history cache, which ours wraps (exported by libddsc, declared in a header it does not install).
extern "C" dds_rhc* dds_rhc_default_new(dds_reader* reader, const ddsi_sertype* type);

namespace mw {

namespace {

// How many samples one take moves out of Cyclone's history at a time.
constexpr std::uint32_t kStoredTakeBatch = 64;

// rhc must stay the first member: Cyclone passes the address of rhc back, and CacheOf casts that
// address to the whole Cache.
struct Cache {
    dds_rhc rhc;
    // Null until Associate succeeds; FreeCache checks for that.
    dds_rhc* inner;
    // Keeps the ReaderHistory alive for as long as Cyclone keeps the cache.
    std::shared_ptr<ReaderHistory> history;
};

// Both overloads rely on the ddsi_rhc inside a dds_rhc, and the dds_rhc inside a Cache, sitting at
// offset zero.
Cache& CacheOf(ddsi_rhc* rhc)
{
    return *reinterpret_cast<Cache*>(rhc);
}

Cache& CacheOf(dds_rhc* rhc)
{
    return *reinterpret_cast<Cache*>(rhc);
}

bool Store(ddsi_rhc* rhc, const ddsi_writer_info* writer, ddsi_serdata* sample, ddsi_tkmap_instance* tk)
{
    auto& cache = CacheOf(rhc);
    // Filtered out: taken as stored, so that a reliable writer's sample is not offered again.
    if (!cache.history->Accepts(sample)) return true;
    // Remembered before the inner store, so that any take that sees the sample finds its origin
    // already recorded.
    cache.history->Stored(*writer, sample, tk->m_iid);
    const bool stored = dds_rhc_store(cache.inner, writer, sample, tk);
    // A reader that takes on store is woken when its queue stops being empty; while it is not, the reader
    // comes back for the rest itself.
    if (!cache.history->TakesOnStore() || cache.history->TakeStored(cache.inner)) cache.history->Trigger();
    // Cyclone's own answer; a filtered sample returned true above without entering the inner
    // cache.
    return stored;
}

void UnregisterWriter(ddsi_rhc* rhc, const ddsi_writer_info* writer)
{
    auto& cache = CacheOf(rhc);
    // Keyed by the writer's instance handle, which later samples report as publication_handle, so
    // they can still name a writer that has left.
    cache.history->WriterGone(*writer);
    dds_rhc_unregister_wr(cache.inner, writer);
    // Unregistering can leave new samples without data in the inner cache; they are taken and
    // signalled the same way Store does it.
    if (!cache.history->TakesOnStore() || cache.history->TakeStored(cache.inner)) cache.history->Trigger();
}

void RelinquishOwnership(ddsi_rhc* rhc, std::uint64_t writer)
{
    dds_rhc_relinquish_ownership(CacheOf(rhc).inner, writer);
}

void SetQos(ddsi_rhc* rhc, const dds_qos* qos)
{
    dds_rhc_set_qos(CacheOf(rhc).inner, qos);
}

void FreeCache(ddsi_rhc* rhc)
{
    auto* cache = &CacheOf(rhc);
    // inner is null when Associate never ran or could not create it.
    if (cache->inner) dds_rhc_free(cache->inner);
    // Deleting the Cache drops its reference on the ReaderHistory.
    delete cache;
}

// These forwarders reach the inner cache directly; for a take-on-store reader it holds only what
// TakeStored has not moved out yet.
std::int32_t Read(dds_rhc* rhc, bool lock, void** values, dds_sample_info_t* infos, std::uint32_t max, std::uint32_t mask,
                  dds_instance_handle_t handle, dds_readcond* cond)
{
    return dds_rhc_read(CacheOf(rhc).inner, lock, values, infos, max, mask, handle, cond);
}

std::int32_t Take(dds_rhc* rhc, bool lock, void** values, dds_sample_info_t* infos, std::uint32_t max, std::uint32_t mask,
                  dds_instance_handle_t handle, dds_readcond* cond)
{
    return dds_rhc_take(CacheOf(rhc).inner, lock, values, infos, max, mask, handle, cond);
}

std::int32_t ReadCdr(dds_rhc* rhc, bool lock, ddsi_serdata** values, dds_sample_info_t* infos, std::uint32_t max,
                     std::uint32_t sampleStates, std::uint32_t viewStates, std::uint32_t instanceStates,
                     dds_instance_handle_t handle)
{
    return dds_rhc_readcdr(CacheOf(rhc).inner, lock, values, infos, max, sampleStates, viewStates, instanceStates, handle);
}

std::int32_t TakeCdr(dds_rhc* rhc, bool lock, ddsi_serdata** values, dds_sample_info_t* infos, std::uint32_t max,
                     std::uint32_t sampleStates, std::uint32_t viewStates, std::uint32_t instanceStates,
                     dds_instance_handle_t handle)
{
    return dds_rhc_takecdr(CacheOf(rhc).inner, lock, values, infos, max, sampleStates, viewStates, instanceStates, handle);
}

bool AddReadCondition(dds_rhc* rhc, dds_readcond* cond)
{
    return dds_rhc_add_readcondition(CacheOf(rhc).inner, cond);
}

void RemoveReadCondition(dds_rhc* rhc, dds_readcond* cond)
{
    dds_rhc_remove_readcondition(CacheOf(rhc).inner, cond);
}

std::uint32_t LockSamples(dds_rhc* rhc)
{
    return dds_rhc_lock_samples(CacheOf(rhc).inner);
}

// Cyclone's cache needs the reader, which exists only from here on.
dds_return_t Associate(dds_rhc* rhc, dds_reader* reader, const ddsi_sertype* type, ddsi_tkmap* tkmap)
{
    auto& cache = CacheOf(rhc);
    cache.inner = dds_rhc_default_new(reader, type);
    // On failure inner stays null, which FreeCache accepts.
    if (!cache.inner) return DDS_RETCODE_OUT_OF_RESOURCES;
    return dds_rhc_associate(cache.inner, reader, type, tkmap);
}

// Entries not set here stay zero from value-initialisation.
const dds_rhc_ops kCacheOps = [] {
    dds_rhc_ops ops{};
    ops.rhc_ops.store = Store;
    ops.rhc_ops.unregister_wr = UnregisterWriter;
    ops.rhc_ops.relinquish_ownership = RelinquishOwnership;
    ops.rhc_ops.set_qos = SetQos;
    ops.rhc_ops.free = FreeCache;
    ops.read = Read;
    ops.take = Take;
    ops.readcdr = ReadCdr;
    ops.takecdr = TakeCdr;
    ops.add_readcondition = AddReadCondition;
    ops.remove_readcondition = RemoveReadCondition;
    ops.lock_samples = LockSamples;
    ops.associate = Associate;
    return ops;
}();

// A map bounded in insertion order: a new key is appended and the oldest one evicted once bound is
// passed, while replacing a known key keeps its place. With bound 2, keys 1, 2, 3 leave 2 and 3.
template <class Map, class Order, class Value>
void Remember(Map& map, Order& order, std::uint64_t key, Value value, std::size_t bound)
{
    if (map.insert_or_assign(key, std::move(value)).second) {
        order.push_back(key);
        if (order.size() > bound) {
            map.erase(order.front());
            order.pop_front();
        }
    }
}

}  // namespace

// Each host-order word goes out most significant byte first: the word 0x0A0B0C0D becomes the bytes
// 0A 0B 0C 0D.
Guid GuidBytes(const ddsi_guid_t& guid)
{
    Guid bytes{};
    const std::uint32_t words[4] = {guid.prefix.u[0], guid.prefix.u[1], guid.prefix.u[2], guid.entityid.u};
    for (int w = 0; w < 4; ++w)
        for (int b = 0; b < 4; ++b) bytes[4 * w + b] = static_cast<std::uint8_t>(words[w] >> (24 - 8 * b));
    return bytes;
}

ReaderHistory::ReaderHistory(bool takeOnStore, std::weak_ptr<WaitSetCondition> condition, std::shared_ptr<const FilterSlot> filter)
    : takeOnStore_(takeOnStore), condition_(std::move(condition)), filter_(std::move(filter))
{
}

ReaderHistory::~ReaderHistory()
{
    // Each sample still queued holds a reference that no taker will release now.
    for (auto& sample : taken_) ddsi_serdata_unref(sample.serdata);
}

dds_rhc* ReaderHistory::NewCache()
{
    auto* cache = new Cache{};
    cache->rhc.common.ops = &kCacheOps;
    // shared_from_this needs the history to be owned by a shared_ptr already.
    cache->history = shared_from_this();
    return &cache->rhc;
}

void ReaderHistory::FreeUnused(dds_rhc* cache)
{
    // The cache's ddsi_rhc lies at its own address, as CacheOf expects.
    FreeCache(&cache->common.rhc);
}

bool ReaderHistory::Accepts(const ddsi_serdata* sample) const
{
    // Only data samples with a payload are filtered; keys, disposes and unregisters always pass,
    // as everything does without a filter.
    if (!filter_ || sample->kind != SDK_DATA || sample->statusinfo != 0) return true;
    const auto& s = SampleOf(sample);
    return filter_->Accepts({s.bytes, s.size}, WideCharSizeOf(s.vendorId));
}

void ReaderHistory::Stored(const ddsi_writer_info& writer, ddsi_serdata* sample, std::uint64_t instance)
{
    const auto& s = SampleOf(sample);
    const Guid guid = GuidBytes(writer.guid);
    // An ordinary data sample whose bytes already name the writer that delivered it leaves nothing
    // to remember.
    if (s.writer == guid && sample->statusinfo == 0) return;
    std::lock_guard lock(mutex_);
    if (s.writer != guid) Remember(writers_, writersOrder_, writer.iid, guid, kMaxRemembered);
    // One entry per instance; a later dispose or unregister replaces the earlier one.
    if (sample->statusinfo != 0)
        Remember(notAlive_, notAliveOrder_, instance, Origin{guid, s.writerSequence, s.receptionTime, s.vendorId}, kMaxRemembered);
}

void ReaderHistory::WriterGone(const ddsi_writer_info& writer)
{
    std::lock_guard lock(mutex_);
    Remember(writers_, writersOrder_, writer.iid, GuidBytes(writer.guid), kMaxRemembered);
}

bool ReaderHistory::TakeStored(dds_rhc* inner)
{
    std::array<ddsi_serdata*, kStoredTakeBatch> serdata{};
    std::array<dds_sample_info_t, kStoredTakeBatch> infos{};
    // Held across the take, so that samples taken on several threads queue in the order they were taken.
    std::lock_guard lock(mutex_);
    // Only the change from empty to non-empty is reported. For example, 3 queued plus 5 taken
    // gives false, since the reader is still coming back for the rest.
    const bool wasEmpty = taken_.empty();
    for (;;) {
        const std::int32_t n = dds_rhc_takecdr(inner, true, serdata.data(), infos.data(), kStoredTakeBatch, DDS_ANY_SAMPLE_STATE,
                                               DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE, DDS_HANDLE_NIL);
        if (n <= 0) return wasEmpty && !taken_.empty();
        for (std::int32_t i = 0; i < n; ++i) {
            PendingSample sample;
            sample.serdata = serdata[static_cast<std::size_t>(i)];
            sample.info = infos[static_cast<std::size_t>(i)];
            // Completed under the same lock as Stored, so each instance's notAlive_ entry is
            // consumed in the order samples arrive.
            CompleteLocked(sample);
            taken_.push_back(sample);
        }
        // A batch shorter than 64 means the history is drained; a full one may leave more, so the
        // loop takes again.
        if (n < static_cast<std::int32_t>(kStoredTakeBatch)) return wasEmpty && !taken_.empty();
    }
}

bool ReaderHistory::Pop(std::size_t max, std::vector<PendingSample>& out)
{
    std::lock_guard lock(mutex_);
    const std::size_t count = std::min(max, taken_.size());
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(taken_.front());
        taken_.pop_front();
    }
    // True asks the caller to come back, because no new trigger comes while the queue stays
    // non-empty.
    return !taken_.empty();
}

void ReaderHistory::Complete(PendingSample& sample)
{
    std::lock_guard lock(mutex_);
    CompleteLocked(sample);
}

void ReaderHistory::CompleteLocked(PendingSample& sample)
{
    const auto& s = SampleOf(sample.serdata);
    if (sample.info.valid_data) {
        sample.writer = s.writer;
        sample.writerSequence = s.writerSequence;
        sample.receptionTime = s.receptionTime;
        sample.vendorId = s.vendorId;
        sample.wideCharSize = s.wideCharSize;
    } else if (auto it = notAlive_.find(sample.info.instance_handle); it != notAlive_.end()) {
        // The dispose or unregister that made it; later ones of the instance make samples of their own.
        sample.writer = it->second.writer;
        sample.writerSequence = it->second.writerSequence;
        sample.receptionTime = it->second.receptionTime;
        sample.vendorId = it->second.vendorId;
        notAlive_.erase(it);
        // Returning here keeps the dispose's writer and skips the writers_ override below.
        return;
    }
    // The writer that delivered the sample, when remembered, replaces the one recorded in its
    // bytes.
    if (auto it = writers_.find(sample.info.publication_handle); it != writers_.end()) sample.writer = it->second;
}

void ReaderHistory::Trigger() const
{
    // When the condition is gone, nobody waits and the trigger is dropped.
    if (auto condition = condition_.lock()) condition->Trigger();
}

}  // namespace mw
