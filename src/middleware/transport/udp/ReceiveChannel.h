#pragma once

// The datagrams of one input channel on their way from the socket's receive thread to the layer above.
// A datagram the receive thread can hand on at once goes on on that thread: a stream it keeps up with
// pays no thread hop. Once a backlog builds in the socket (datagram after datagram is there as soon as
// the receive thread returns), they are queued for the channel's own thread instead, so that the
// receive thread drains the socket while earlier ones are handed on; later datagrams queue behind them
// until the queue is empty and the socket has been found empty again.
// Datagrams keep their order, one is handed on at a time, and the queue holds at most
// kReceiveQueueBytes, past which datagrams are dropped as the kernel would.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <fastdds/rtps/transport/TransportReceiverInterface.h>

namespace mw {

inline constexpr std::size_t kReceiveQueueBytes = std::size_t{32} << 20;

// When datagrams count as a backlog in the socket.
struct ReceiveBacklog {
    // A datagram that reaches the receive thread this soon after it went back to the socket was already
    // waiting there: reading it takes a system call, waiting for one a wake-up, which takes longer.
    std::chrono::microseconds waited{20};
    // Datagrams that waited one after another before the queue takes over: four times what the
    // socket's 4 MiB holds of the smallest (the kernel counts about 1 KiB for each), so the receive
    // thread has not found the socket empty for that long. A reliable writer at full speed, held back by
    // its acknowledgements, stays below; once queued, its datagrams would stay queued while it writes,
    // and a thread hop on each delays every heartbeat's answer and so the writer.
    std::size_t datagrams = 16384;
};

class ReceiveChannel {
public:
    explicit ReceiveChannel(eprosima::fastdds::rtps::TransportReceiverInterface* next, ReceiveBacklog backlog = {});
    ~ReceiveChannel();

    ReceiveChannel(const ReceiveChannel&) = delete;
    ReceiveChannel& operator=(const ReceiveChannel&) = delete;

    // Called on a receive thread of the channel's socket.
    void Receive(const std::uint8_t* data, std::uint32_t size, const eprosima::fastrtps::rtps::Locator_t& local,
                 const eprosima::fastrtps::rtps::Locator_t& remote);

    // Ends the channel's thread; what is still queued is dropped, and so is whatever comes later. A
    // datagram being handed on on a receive thread finishes there.
    void Stop();

private:
    using Clock = std::chrono::steady_clock;

    struct Datagram {
        std::vector<std::uint8_t> bytes;
        eprosima::fastrtps::rtps::Locator_t local;
        eprosima::fastrtps::rtps::Locator_t remote;
    };

    void Run();

    eprosima::fastdds::rtps::TransportReceiverInterface* const next_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Datagram> datagrams_;
    std::size_t bytes_ = 0;
    bool handing_ = false;  // a datagram is being handed on, on a receive thread or the channel's own
    bool waiting_ = false;  // the channel's thread waits for work
    bool stopped_ = false;
    const ReceiveBacklog backlog_;
    Clock::time_point returned_{};  // when a receive thread last went back to the socket
    std::size_t waitedInARow_ = 0;  // datagrams since the socket was last found empty
    std::thread thread_;            // last: starts once the rest is built
};

}  // namespace mw
