#include "program_streams.hpp"

namespace talus::testing {
namespace {

std::expected<void, std::string> open_one(std::optional<std::intptr_t>& file, const std::filesystem::path& path,
                                          StreamUse use) {
    if (path.empty()) {
        return {};
    }
    auto opened = open_stream_file(path, use);
    if (!opened) {
        return std::unexpected(opened.error());
    }
    file = *opened;
    return {};
}

}  // namespace

StreamFiles::~StreamFiles() {
    for (const auto& file : {input_, output_, error_}) {
        if (file) {
            close_stream_file(*file);
        }
    }
}

std::expected<void, std::string> StreamFiles::open(const ProgramStreams& streams) {
    // Every stream is opened (the outputs created or emptied) before the first
    // failure is told.
    for (auto opened :
         {open_one(input_, streams.input, StreamUse::read), open_one(output_, streams.output, StreamUse::write),
          open_one(error_, streams.error, StreamUse::write)}) {
        if (!opened) {
            return std::unexpected(opened.error());
        }
    }
    return {};
}

}  // namespace talus::testing
