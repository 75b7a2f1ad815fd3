#include "installed_release.hpp"

#include "game_files.hpp"
#include "platform/files.hpp"
#include "release_description.hpp"
#include "server/src/items/items.hpp"

namespace talus {

std::optional<Release> read_installed_release(const std::filesystem::path& game_folder, const ReleaseKey& key) {
    // `latest` holds a description as fetched, so it is never longer than one.
    const auto description =
        platform::read_whole_file(game_folder / installed_record_name, items::max_description_size);
    if (!description) {
        return std::nullopt;
    }
    auto release = parse_release(*description, key);
    if (!release || !platform::is_regular_file(game_folder / game_file_name)) {
        return std::nullopt;
    }
    return std::move(*release);
}

}  // namespace talus
