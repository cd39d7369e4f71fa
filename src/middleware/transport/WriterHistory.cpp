#include "middleware/transport/WriterHistory.h"

#include <cstddef>
#include <string>
#include <vector>

#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/topic/Topic.hpp>

#include "core/log/EngineLog.h"

namespace mw {

namespace dds = eprosima::fastdds::dds;
using eprosima::fastrtps::types::ReturnCode_t;

void EmptyHistoryBeforeDeletion(dds::DataWriter& writer) noexcept
{
    // A writer never enabled has no history attached yet (Fast DDS would lock a mutex that does not
    // exist) and nothing to release.
    if (!writer.is_enabled()) return;
    // Asked without waiting: some matched reader has not acknowledged all of it, so what the history
    // holds goes without reaching every reader.
    const bool acknowledged = writer.wait_for_acknowledgments(eprosima::fastrtps::Duration_t(0, 0)) == ReturnCode_t::RETCODE_OK;
    // Its answer is of no use here: ERROR only says that nothing was removed, which an empty history
    // (all of its samples acknowledged) also gives.
    std::size_t removed = 0;
    static_cast<void>(writer.clear_history(&removed));
    if (acknowledged || removed == 0) return;
    try {
        VT_LOG(Velorin::warning, "DataWriter on topic " + writer.get_topic()->get_name() +
                                     " deleted before every matched reader acknowledged its samples: " +
                                     std::to_string(removed) + " samples of its history dropped");
    } catch (...) {
        // Only the message may throw; the deletion goes on.
    }
}

void EmptyHistoriesBeforeDeletion(dds::Publisher& publisher) noexcept
{
    try {
        std::vector<dds::DataWriter*> writers;
        publisher.get_datawriters(writers);
        for (auto* writer : writers) {
            if (writer != nullptr) EmptyHistoryBeforeDeletion(*writer);
        }
    } catch (...) {
        // Only the vector may throw; the deletion goes on.
    }
}

}  // namespace mw
