#pragma once

// A writer whose history keeps everything without limit (KEEP_ALL, unlimited resources) hands Fast DDS a
// bounded window of samples: once it has written kWriterHistoryWindow since its history was last emptied,
// it empties it again as soon as every matched reader has acknowledged all of it, and what is written
// meanwhile waits here, in order. Fast DDS 2.9.1 (as Debian builds it) releases the changes of a history
// one at a time and each release scans the change pool's free list (an assertion in
// CacheChangePool::return_cache_to_pool), while DataWriterHistory::removeAllChange erases each change from
// the front of a vector and so does ReaderProxy::change_has_been_removed for every matched reader: emptying
// or deleting a history of n changes costs about n^2 steps. Held to the window, a writer is emptied and
// deleted in a time that does not grow with what it was given; what waits here goes in a time linear in
// its size.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace mw {

// Samples a writer that keeps everything writes to Fast DDS between two emptyings of its history.
inline constexpr std::size_t kWriterHistoryWindow = 4096;

enum class WriteKind { WRITE, DISPOSE, UNREGISTER };

struct PendingWrite {
    WriteKind kind = WriteKind::WRITE;
    std::vector<std::uint8_t> serialized;
};

// What became of one attempt to hand an operation to Fast DDS (CLOSED: the participant is closed).
enum class Handover { TAKEN, FULL, CLOSED };

class WriterBacklog {
public:
    // Hands one operation to Fast DDS without waiting for room, answering TAKEN or FULL; throws for a
    // failure of the operation (AlreadyClosedError once the participant is closed).
    using Attempt = std::function<Handover(PendingWrite&)>;
    // Waits a short while for room (acknowledgements); false once the writer can take nothing more.
    using WaitForRoom = std::function<bool()>;
    // Told of an operation the pump could not hand over for another reason than a full window.
    using Failure = std::function<void(const char* what)>;

    WriterBacklog(Attempt attempt, WaitForRoom waitForRoom, Failure failure);
    ~WriterBacklog();
    WriterBacklog(const WriterBacklog&) = delete;
    WriterBacklog& operator=(const WriterBacklog&) = delete;

    // Hands the operation over at once when nothing waits and there is room, else queues it behind what
    // waits. What one thread submits keeps its order. Throws what a direct attempt throws.
    void Submit(PendingWrite operation);
    // Stops handing over and drops what waits; returns once the pump has left Fast DDS.
    void Stop();

private:
    void Pump();

    Attempt attempt_;
    WaitForRoom waitForRoom_;
    Failure failure_;
    std::mutex mutex_;
    std::deque<PendingWrite> waiting_;
    bool pumping_ = false;
    bool stopped_ = false;
    std::thread pump_;
};

}  // namespace mw
