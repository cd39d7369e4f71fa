#include "passive/capture/PassiveEthernetPacketsProcessor.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

#include <pcap/pcap.h>

#include "core/log/EngineLog.h"
#include "core/memory/RecyclingAllocator.h"
#include "passive/capture/PcapLibrary.h"
#include "passive/wire/RtpsSubmessages.h"

namespace {

const std::string kInit = "PassiveEthernetPacketsProcessor::Init";
const char* const kFilter = "ip and not tcp";
// Whole frames, as dumpcap takes them: a UDP datagram on loopback (MTU 65,536) makes a frame of up
// to 65,550 bytes, and jumbo frames need more than 65,536 too.
constexpr int kSnapLength = 262144;
constexpr int kReadTimeoutMs = 1;
constexpr bpf_u_int32 kNetmaskWithoutAddress = 0xFFFFFF;

struct ProgramDeleter {
    void operator()(bpf_program* program) const { pcap_freecode(program); }
};

std::int64_t SteadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

PassiveEthernetPacketsProcessor::~PassiveEthernetPacketsProcessor() {
    Stop();
    // Safe: the loop was told to stop, and the capture thread takes no lock a caller may hold.
    if (captureThread.joinable() && captureThread.get_id() != std::this_thread::get_id()) captureThread.join();
    CloseHandle();
}

void PassiveEthernetPacketsProcessor::LoadNpcap() { PcapLibrary::Load(); }

void PassiveEthernetPacketsProcessor::Init(const std::string& sourceText, std::shared_ptr<RtpsMessageQueue> queue,
                                           int sourceKind) {
    VT_LOG(Velorin::debug, kInit);
    running.store(1);
    LoadNpcap();
    messageQueue = std::move(queue);
    if (sourceKind == kLiveAdapter) {
        OpenAdapter(sourceText);
    } else {
        OpenRecording(sourceText);
        held.reserve(RtpsMessageQueue::kWakeBatch);
    }
    finished.store(false);
}

void PassiveEthernetPacketsProcessor::OpenAdapter(const std::string& name) {
    std::vector<PcapAdapter> adapters;
    std::string error;
    if (!PcapLibrary::ListAdapters(adapters, error)) throw std::runtime_error("Error retrieving NICs list." + error);
    if (adapters.empty()) throw std::runtime_error(kInit + "Error. No interfaces found on the machine");
    // Linux adapters are chosen by name; the last of equal names wins, as libpcap lists them.
    const PcapAdapter* chosen = nullptr;
    std::string detected;
    for (const auto& adapter : adapters) {
        detected += adapter.name + " ; ";
        if (adapter.name == name) chosen = &adapter;
    }
    if (chosen == nullptr) {
        throw std::runtime_error(kInit + " Interface name '" + name + "' was not found. List of detected NICs : " +
                                 detected);
    }

    char errorBuffer[PCAP_ERRBUF_SIZE] = {};
    captureHandle = pcap_create(chosen->name.c_str(), errorBuffer);
    if (captureHandle == nullptr) {
        throw std::runtime_error(kInit + " Unable to open the adapter." + chosen->name + ". " + errorBuffer);
    }
    pcap_set_snaplen(captureHandle, kSnapLength);
    pcap_set_promisc(captureHandle, 1);
    pcap_set_timeout(captureHandle, kReadTimeoutMs);
    pcap_set_buffer_size(captureHandle, kCaptureBufferBytes);
    const int activated = pcap_activate(captureHandle);
    if (activated < 0) {
        const std::string reason = activated == PCAP_ERROR ? std::string(pcap_geterr(captureHandle))
                                                           : std::string(pcap_statustostr(activated));
        CloseHandle();
        throw std::runtime_error(kInit + " Unable to open the adapter." + chosen->name + ". " + reason);
    }
    if (pcap_datalink(captureHandle) != DLT_EN10MB) {
        CloseHandle();
        throw std::runtime_error(kInit + " The  engine only supports Ethernet networks");
    }
    bpf_program compiled{};
    if (pcap_compile(captureHandle, &compiled, kFilter, 1, chosen->netmask.value_or(kNetmaskWithoutAddress)) < 0) {
        CloseHandle();
        throw std::runtime_error(kInit + " Unable to compile the packet filter." + kFilter);
    }
    const std::unique_ptr<bpf_program, ProgramDeleter> program(&compiled);
    if (pcap_setfilter(captureHandle, program.get()) < 0) {
        CloseHandle();
        throw std::runtime_error(kInit + " Unable to set the packet filter." + kFilter);
    }
    adapterName = chosen->name;
    VT_LOG(Velorin::info, "listening on " + chosen->name + " - " + chosen->description);
}

void PassiveEthernetPacketsProcessor::OpenRecording(const std::string& path) {
    source = "file://" + path;
    char errorBuffer[PCAP_ERRBUF_SIZE] = {};
    // libpcap reads a recording through stdio, 4 KiB per system call; with several workers the
    // capture thread sets the pace, and a larger buffer takes a tenth off its time. Small enough for
    // hundreds of recordings open at once. "-" stays libpcap's standard input, and a file that
    // cannot be opened gets libpcap's own reason.
    constexpr std::size_t kReadBuffer = 16 * 1024;
    if (std::FILE* file = path == "-" ? nullptr : std::fopen(path.c_str(), "rbe")) {
        // glibc ignores the size unless given the buffer.
        readBuffer = std::make_unique<char[]>(kReadBuffer);
        std::setvbuf(file, readBuffer.get(), _IOFBF, kReadBuffer);
        captureHandle = pcap_fopen_offline(file, errorBuffer);
        if (captureHandle == nullptr) {
            std::fclose(file);
            readBuffer.reset();
        }
    } else {
        captureHandle = pcap_open_offline(path.c_str(), errorBuffer);
    }
    if (captureHandle == nullptr) {
        throw std::runtime_error(kInit + " Unable to open pcap file: " + source + ". Error: " + errorBuffer);
    }
    // Frames of another link layer (a capture on "any", raw IP, ...) would be misread as Ethernet.
    const int linkType = pcap_datalink(captureHandle);
    if (linkType != DLT_EN10MB) {
        const char* linkName = pcap_datalink_val_to_name(linkType);
        CloseHandle();
        throw std::runtime_error(kInit + " The  engine only supports Ethernet networks: " + source +
                                 " has the link type " + (linkName != nullptr ? linkName : "unknown") + " (" +
                                 std::to_string(linkType) + ")");
    }
    VT_LOG(Velorin::info, "Dissecting " + source);
}

void PassiveEthernetPacketsProcessor::Operation() {
    try {
        while (running.load() == 1) {
            pcap_pkthdr* header = nullptr;
            const std::uint8_t* data = nullptr;
            const int result = pcap_next_ex(captureHandle, &header, &data);
            if (result == PCAP_ERROR) {
                VT_LOG(Velorin::error, std::string("Error reading the packets ") + pcap_geterr(captureHandle));
                break;
            }
            if (result == PCAP_ERROR_BREAK) {
                // A live adapter ends this way only when Stop broke the read.
                if (adapterName.empty()) {
                    VT_LOG(Velorin::info, "EOF was reached reading from an offline capture " + source);
                }
                break;
            }
            if (result == 0) continue;
            HandleFrame(*header, data);
        }
        CountDrops();
    } catch (const std::exception& e) {
        VT_LOG(Velorin::error, "PassiveEthernetPacketsProcessor::Operation " + std::string(e.what()));
    } catch (...) {
        VT_LOG(Velorin::error, "PassiveEthernetPacketsProcessor::Operation unknown exception");
    }
    // What a recording still holds and the end record, then a wake for frames handed over quietly
    // since the router last ran; all before the processor counts as finished.
    try {
        if (messageQueue) {
            if (lastRecord) held.push_back(std::move(lastRecord));
            HandOverHeld();
            messageQueue->Wake();
        }
    } catch (const std::exception& e) {
        VT_LOG(Velorin::error, "PassiveEthernetPacketsProcessor::Operation " + std::string(e.what()));
    }
    // Nothing else reads a recording's handle, so it closes here; a live adapter's handle is broken
    // by Stop from other threads and closes in Terminate.
    if (adapterName.empty()) ReleaseSource();
    finished.store(true);
    VT_LOG(Velorin::trace, "Exiting PassiveEthernetPacketsProcessor::Operation");
}

void PassiveEthernetPacketsProcessor::HandleFrame(const pcap_pkthdr& header, const std::uint8_t* data) {
    // One block holds all of the frame's records (a recycled one: the workers free it); a dropped
    // frame lets it go here.
    const auto records = memory::MakeRecycled<FrameRecords>();
    PacketHeader& packet = records->packet;
    packet.ts_sec = static_cast<std::uint32_t>(header.ts.tv_sec);
    packet.ts_usec = static_cast<std::uint32_t>(header.ts.tv_usec);
    packet.caplen = header.caplen;
    packet.len = header.len;
    packet.arrival = SteadyNanoseconds();
    packet.capture = captureNumber;
    // Frames are parsed by the router's threads, but for IPv4 fragments, which are joined here in
    // capture order.
    const std::span<const std::uint8_t> frame(data, header.caplen);
    auto message = pipeline.ProcessOrDefer(frame, records);
    if (!message || !messageQueue) return;
    if (shares) {
        // A recording's frame is parsed later: until then its message holds the frame, not a payload.
        const std::size_t bytes = message->payload ? message->payload->size() : frame.size();
        const std::size_t mostRecords = rtps::RecordsAtMost(FramePipeline::RtpsBytesOf(*message, frame));
        Admit(*message, MessageOrigin::WeightOf(bytes, mostRecords));
    } else {
        WaitForRoom();
    }
    // A live frame goes over at once and starts a routing run when none is under way; a recording's
    // go over in batches, one lock on the queue each, and wake the router for a batch, not for each
    // (see WaitForRoom and the loop's end).
    if (!adapterName.empty()) {
        messageQueue->Enqueue(std::move(message));
        return;
    }
    held.push_back(std::move(message));
    if (held.size() >= RtpsMessageQueue::kWakeBatch) HandOverHeld();
}

void PassiveEthernetPacketsProcessor::HandOverHeld() {
    if (!held.empty()) messageQueue->EnqueueQuietly(held);
}

PassiveEthernetPacketsProcessor::Room PassiveEthernetPacketsProcessor::RoomNow() const {
    // A capture holds back while the pipeline is full, unless other captures run beside it and it
    // has less than its share under way: the others' records then do not hold it back, up to the
    // ceiling, which bounds what the captures under their shares add together however many they
    // are. Whatever runs beside it, it holds back while it has the whole mark under way by its own
    // count, which weighs messages by their bytes and the samples they hold.
    const std::int64_t share = shares ? shares->ShareOf(kHighWaterRecords) : kHighWaterRecords;
    // Held messages count: the router may need them to release what the queues hold, so they go
    // over before the capture waits.
    const std::int64_t inPipeline = messageQueue->Load()->Pending() + static_cast<std::int64_t>(held.size());
    const bool pipelineFull = inPipeline > kHighWaterRecords;
    Room room;
    room.waitForPipeline = pipelineFull && (share >= kHighWaterRecords || ownLoad->Pending() > share ||
                                            inPipeline > kCeilingRecords);
    room.waitForOwn = ownLoad->Pending() > kHighWaterRecords;
    return room;
}

void PassiveEthernetPacketsProcessor::WaitForRoom() {
    const Room room = RoomNow();
    if (!room.Enough()) WaitAsNeeded(room);
}

void PassiveEthernetPacketsProcessor::WaitAsNeeded(const Room& room) {
    HandOverHeld();
    messageQueue->Wake();
    // Safe: the capture thread holds no lock here; the workers that lower the loads need none of its
    // state, and Stop ends the waits. Each load falls to half the mark.
    const auto keepRunning = [this] { return running.load() == 1; };
    if (room.waitForPipeline) messageQueue->Load()->WaitBelow(kHighWaterRecords, keepRunning);
    ownLoad->WaitBelow(kHighWaterRecords, keepRunning);
    CountDrops();
}

void PassiveEthernetPacketsProcessor::Admit(RTPSMessage& message, std::int64_t weight) {
    // Counted once there is room for it: the captures waiting for room would otherwise wait for the
    // messages in their own hands.
    const auto count = [&] {
        message.origin = memory::MakeRecycled<MessageOrigin>(ownLoad, messageQueue->Load(), weight);
    };
    if (weight == 1) {
        WaitForRoom();
        count();
        return;
    }
    // A message of many records is let in by one capture at a time: captures that found room
    // together, as the pipeline fell, would each add theirs to it before seeing the others'.
    for (;;) {
        Room room;
        {
            // Safe: held only to look at the loads and count the message, never across a wait.
            const std::lock_guard<std::mutex> admitting(shares->Admission());
            room = RoomNow();
            if (room.Enough() || running.load() != 1) {
                count();
                return;
            }
        }
        WaitAsNeeded(room);
    }
}

void PassiveEthernetPacketsProcessor::CountDrops() {
    if (adapterName.empty() || captureHandle == nullptr) return;
    pcap_stat stats{};
    if (pcap_stats(captureHandle, &stats) != 0) return;
    const std::uint64_t now = std::uint64_t{stats.ps_drop} + stats.ps_ifdrop;
    const std::uint64_t before = dropped.exchange(now);
    if (now > before) {
        VT_LOG(Velorin::warning, "Capture on " + adapterName + " dropped " + std::to_string(now - before) +
                                     " frames while the engine caught up (" + std::to_string(now) + " in all)");
    }
}

void PassiveEthernetPacketsProcessor::Start(std::function<void()> onFinished) {
    if (shares) shares->Join();
    captureThread = std::thread([this, onFinished = std::move(onFinished)] {
        Operation();
        if (shares) shares->Leave();
        if (onFinished) onFinished();
    });
}

void PassiveEthernetPacketsProcessor::Stop() {
    running.exchange(0);
    // Linux does not end an idle read at its timeout; breaking the loop wakes it.
    if (!adapterName.empty() && captureHandle != nullptr) pcap_breakloop(captureHandle);
}

void PassiveEthernetPacketsProcessor::Terminate() {
    VT_LOG(Velorin::trace, "PassiveEthernetPacketsProcessor::Terminate");
    Stop();
    // Safe: the loop was told to stop; its waits give up on that, and it holds only its own state.
    if (captureThread.joinable()) captureThread.join();
    ReleaseSource();
}

void PassiveEthernetPacketsProcessor::ReleaseSource() {
    messageQueue.reset();
    pipeline.Fragments().DiscardPending();
    CloseHandle();
}

void PassiveEthernetPacketsProcessor::CloseHandle() {
    if (captureHandle != nullptr) {
        pcap_close(captureHandle);
        captureHandle = nullptr;
    }
    readBuffer.reset();
}
