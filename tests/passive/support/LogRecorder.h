/*
 * Keeps every engine log record that arrives while an instance exists, for tests that check what
 * was logged. The constructor creates a backend and a synchronous sink around it, adds the sink to
 * the Boost.Log core and then calls EngineLog::RecordsGoToSinks; the destructor removes the sink.
 * The backend stores each record's severity and message in a vector under its own mutex. Records,
 * Count and Messages each work on a copy taken under that mutex, so a test can read while the
 * engine is still logging.
 */
#pragma once

// Keeps the engine log records written while it exists, for tests that check what was logged.

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions/message.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>

#include "Velorin/LogSeverityLevel.h"
#include "core/log/EngineLog.h"

namespace testlog {

struct Record {
    Velorin::LogSeverityLevel severity;
    std::string message;
};

class LogRecorder {
public:
    // The backend member is declared before the sink, so it already exists when the sink is built
    // around it.
    LogRecorder() : backend(boost::make_shared<Backend>()), sink(boost::make_shared<Sink>(backend)) {
        boost::log::core::get()->add_sink(sink);
        EngineLog::RecordsGoToSinks();
    }
    // Records logged after this point no longer reach the backend.
    ~LogRecorder() { boost::log::core::get()->remove_sink(sink); }
    // Copying is deleted because each instance adds one sink and removes it once.
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    std::vector<Record> Records() const {
        std::lock_guard<std::mutex> guard(backend->lock);
        return backend->records;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(backend->lock);
        backend->records.clear();
    }
    // Records at or above `severity` whose message contains `text`.
    std::size_t Count(const std::string& text, Velorin::LogSeverityLevel severity = Velorin::trace) const {
        const auto records = Records();
        // An empty text matches every record, because find("") returns 0; the severity test relies
        // on the enum's order.
        return static_cast<std::size_t>(std::count_if(records.begin(), records.end(), [&](const Record& r) {
            return r.severity >= severity && r.message.find(text) != std::string::npos;
        }));
    }
    // Messages at or above `severity`, in order.
    std::vector<std::string> Messages(Velorin::LogSeverityLevel severity) const {
        std::vector<std::string> out;
        for (const auto& r : Records()) {
            if (r.severity >= severity) out.push_back(r.message);
        }
        return out;
    }

private:
    // The synchronous frontend serializes the calls to consume; the mutex also guards reads from
    // Records and Clear.
    struct Backend : boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding> {
        void consume(const boost::log::record_view& record) {
            // extract yields an empty result when the attribute is missing or of another type, and
            // the record is then kept as trace with an empty message.
            const auto severity = boost::log::extract<Velorin::LogSeverityLevel>("Severity", record);
            const auto message = boost::log::extract<std::string>("Message", record);
            std::lock_guard<std::mutex> guard(lock);
            records.push_back({severity ? *severity : Velorin::trace, message ? *message : std::string()});
        }
        // Declared mutable so that the const Records can lock it.
        mutable std::mutex lock;
        std::vector<Record> records;
    };
    using Sink = boost::log::sinks::synchronous_sink<Backend>;

    boost::shared_ptr<Backend> backend;
    boost::shared_ptr<Sink> sink;
};

}  // namespace testlog
