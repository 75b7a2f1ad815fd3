#include "install.hpp"

#include "game_files.hpp"
#include "platform/files.hpp"

namespace talus {

std::expected<void, std::string> install_release(const std::filesystem::path& game_folder,
                                                 const std::filesystem::path& part_file,
                                                 std::span<const std::uint8_t> description) {
    const auto game = game_folder / game_file_name;
    const auto old_game = game_folder / old_game_file_name;

    // Before anything moves, so that a failure leaves the installed game as it was.
    if (auto executable = platform::make_executable(part_file); !executable) {
        return executable;
    }
    // A leftover from an earlier update; it may still be open, which is fine.
    (void)platform::delete_file(old_game);
    if (std::error_code error; std::filesystem::exists(game, error)) {
        if (auto moved = platform::rename_replacing(game, old_game); !moved) {
            return moved;
        }
    }
    // Should this fail, the previous game stays as TALUS.old.exe; nothing is moved back.
    if (auto placed = platform::rename_replacing(part_file, game); !placed) {
        return placed;
    }
    // A previous game still running keeps its file until the next installation.
    (void)platform::delete_file(old_game);

    auto record = platform::WriteFile::create(game_folder / installed_record_name);
    if (!record) {
        return std::unexpected(record.error());
    }
    if (auto written = record->write_all(description); !written) {
        return written;
    }
    return record->flush();
}

}  // namespace talus
