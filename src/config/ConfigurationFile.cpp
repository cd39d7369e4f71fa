#include "config/ConfigurationFile.h"

#include <stdexcept>

#include "config/XMLParser.h"

namespace fs = std::filesystem;

fs::path LocateConfigurationFile(const fs::path& path, const std::function<std::string(const fs::path&)>& missingMessage) {
    // fs::status reports absence as a file type and raises only for other file-system errors.
    fs::file_status status = fs::status(path);
    if (!fs::exists(status)) {
        throw std::runtime_error(missingMessage(path));
    }
    fs::path file = path;
    if (fs::is_directory(status)) {
        file = XMLParser::AppendDefaultConfigurationFileName(file);
        status = fs::status(file);
    }
    if (!fs::is_regular_file(status)) {
        throw std::runtime_error(missingMessage(file));
    }
    return file;
}

fs::path ResolveAgainstFolder(const fs::path& folder, const std::string& text) {
    // Joining an empty text would add a trailing separator; the folder is meant as written.
    return text.empty() ? folder : folder / fs::path(text);
}
