#pragma once

// The engine log's file backend: boost.log's, which tells nobody when a record cannot be written (a full
// disk, a folder removed meanwhile), telling the console once.

#include <ostream>
#include <string>

#include <boost/log/sinks/text_file_backend.hpp>

class ReportingFileBackend : public boost::log::sinks::text_file_backend {
public:
    // The arguments of text_file_backend (file name, rotation size, open mode...).
    template <typename... Arguments>
    explicit ReportingFileBackend(const Arguments&... arguments) : text_file_backend(arguments...) {
        // The stream is the backend's for its whole life; each file opened is opened in it.
        set_open_handler([this](std::ostream& file) { stream = &file; });
    }

    // Called by the sink's frontend, one record at a time.
    void consume(const boost::log::record_view& record, const string_type& message);

private:
    void Tell(const std::string& reason);

    std::ostream* stream = nullptr;
    bool told = false;
};
