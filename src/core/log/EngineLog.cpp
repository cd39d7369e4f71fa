#include "core/log/EngineLog.h"

#include <boost/log/attributes/attribute_name.hpp>
#include <boost/log/attributes/attribute_set.hpp>
#include <boost/log/attributes/constant.hpp>
#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/core/record.hpp>

#include "core/log/ConsoleNotice.h"

namespace {

namespace logging = boost::log;

// A record goes straight to the logging core, which the source keeps alive, with its severity as a
// record attribute and its text as the "Message" value. The stock loggers and record streams keep
// per-thread state in objects of static storage; those are gone when an object with static storage logs
// from its destructor at process exit.
struct Source {
    logging::core_ptr core = logging::core::get();
    logging::attribute_name severity{"Severity"};
    logging::attribute_name message{"Message"};
};

// Plain atomics, never destroyed: destructors of static objects may log after the process's own holder
// below is gone.
std::atomic<Source*> liveSource{nullptr};
std::atomic<bool> sourceEnded{false};

std::shared_ptr<Source> ProcessSource() {
    static const std::shared_ptr<Source> source = [] {
        std::shared_ptr<Source> made(new Source, [](Source* ending) {
            sourceEnded.store(true);
            liveSource.store(nullptr);
            delete ending;
        });
        liveSource.store(made.get());
        return made;
    }();
    return source;
}

}  // namespace

std::shared_ptr<const void> EngineLog::Hold() {
    return ProcessSource();
}

void EngineLog::Write(Velorin::LogSeverityLevel severity, const std::string& message) noexcept {
    try {
        Source* source = liveSource.load();
        if (source == nullptr) {
            if (sourceEnded.load()) {
                return;
            }
            source = ProcessSource().get();
        }
        if (!toSinks.load(std::memory_order_acquire)) {
            if (source->core->get_logging_enabled()) {
                WriteRecordOnConsole(severity, message);
            }
            return;
        }
        logging::attribute_set attributes;
        attributes.insert(source->severity, logging::attributes::constant<Velorin::LogSeverityLevel>(severity));
        logging::record record = source->core->open_record(attributes);
        if (record) {
            record.attribute_values().insert(source->message, logging::attributes::make_attribute_value(message));
            source->core->push_record(boost::move(record));
        }
    } catch (...) {
        // A log record must never turn into a failure of the operation that wrote it.
    }
}
