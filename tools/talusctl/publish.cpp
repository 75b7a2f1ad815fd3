// talusctl publish --key FILE --version VERSION [--note TEXT]... GAME_FILE RELEASES_DIR
// Places a build in a releases folder so that a running talus-server never
// serves a half-written file: TALUS.exe and then `latest` are each written
// under a temporary name, flushed, and renamed into place.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "commands.hpp"
#include "output.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/utf8.hpp"
#include "release_signing.hpp"
#include "server/src/crypto/hex.hpp"
#include "server/src/crypto/sha256.hpp"
#include "server/src/items/items.hpp"
#include "src/lib/release.hpp"

namespace talus::tools {
namespace {

constexpr std::string_view usage_text =
    "usage: talusctl publish --key FILE --version VERSION [--note TEXT]... GAME_FILE RELEASES_DIR\n";

// Temporary names in the releases folder, never served.
constexpr std::string_view staged_game_name = ".TALUS.exe.publishing";
constexpr std::string_view staged_description_name = ".latest.publishing";

struct PublishRequest {
    std::filesystem::path key_file;
    std::string version;
    std::vector<std::string> notes;
    std::filesystem::path game_file;
    std::filesystem::path releases_folder;
};

std::optional<PublishRequest> parse_request(Arguments arguments) {
    PublishRequest request;
    std::vector<std::string_view> positional;
    bool has_key = false;
    bool has_version = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view word = arguments[i];
        const bool takes_value = word == "--key" || word == "--version" || word == "--note";
        if (!takes_value) {
            positional.push_back(word);
            continue;
        }
        if (i + 1 >= arguments.size()) {
            return std::nullopt;
        }
        const std::string value(arguments[++i]);
        if (word == "--key") {
            request.key_file = platform::path_from_utf8(value), has_key = true;
        } else if (word == "--version") {
            request.version = value, has_version = true;
        } else {
            request.notes.push_back(value);
        }
    }
    if (!has_key || !has_version || positional.size() != 2) {
        return std::nullopt;
    }
    request.game_file = platform::path_from_utf8(positional[0]);
    request.releases_folder = platform::path_from_utf8(positional[1]);
    return request;
}

struct StagedGame {
    std::uint64_t size = 0;
    std::string sha256;
    std::filesystem::path temporary;
};

// Copies the game under a temporary name, hashing the very bytes it writes,
// and flushes it; renaming it into place is left to the caller.
std::expected<StagedGame, std::string> stage_game(const std::filesystem::path& game_file,
                                                  const std::filesystem::path& releases_folder) {
    auto source = platform::ReadFile::open(game_file);
    if (!source) {
        return std::unexpected(game_file.string() + ": " + source.error());
    }
    const auto size = source->size();
    if (!size) {
        return std::unexpected(game_file.string() + ": " + size.error());
    }
    if (*size == 0) {
        return std::unexpected(game_file.string() + " is empty: a build has at least one byte");
    }
    if (*size > max_release_size) {
        return std::unexpected(game_file.string() + " has " + std::to_string(*size) + " bytes, more than the " +
                               std::to_string(max_release_size) + " (500 MiB) a build may have");
    }
    const auto temporary = releases_folder / staged_game_name;
    auto target = platform::WriteFile::create(temporary);
    if (!target) {
        return std::unexpected(temporary.string() + ": " + target.error());
    }
    crypto::Sha256 hash;
    std::vector<std::uint8_t> block(1 << 20);
    std::uint64_t copied = 0;
    for (;;) {
        const auto got = source->read_some(block);
        if (!got) {
            return std::unexpected(game_file.string() + ": " + got.error());
        }
        if (*got == 0) {
            break;
        }
        const auto bytes = std::span(block).first(*got);
        hash.update(bytes);
        if (auto written = target->write_all(bytes); !written) {
            return std::unexpected(temporary.string() + ": " + written.error());
        }
        copied += *got;
    }
    if (copied != *size) {
        return std::unexpected(game_file.string() + " changed while it was copied");
    }
    if (auto flushed = target->flush(); !flushed) {
        return std::unexpected(temporary.string() + ": " + flushed.error());
    }
    return StagedGame{copied, crypto::hex_encode(hash.finish()), temporary};
}

std::expected<void, std::string> place_description(const std::string& description,
                                                   const std::filesystem::path& releases_folder) {
    const auto temporary = releases_folder / staged_description_name;
    auto file = platform::WriteFile::create(temporary);
    if (!file) {
        return std::unexpected(temporary.string() + ": " + file.error());
    }
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(description.data()), description.size());
    if (auto written = file->write_all(bytes); !written) {
        return std::unexpected(temporary.string() + ": " + written.error());
    }
    if (auto flushed = file->flush(); !flushed) {
        return std::unexpected(temporary.string() + ": " + flushed.error());
    }
    file->close();
    if (auto placed = platform::rename_replacing(temporary, releases_folder / items::latest_file_name); !placed) {
        return std::unexpected(temporary.string() + ": " + placed.error());
    }
    return {};
}

}  // namespace

int run_publish(Arguments arguments) {
    const auto request = parse_request(arguments);
    if (!request) {
        std::fwrite(usage_text.data(), 1, usage_text.size(), stderr);
        return usage_status;
    }
    // JSON texts must be UTF-8; refused here rather than half-way through.
    bool texts_are_utf8 = platform::is_valid_utf8(request->version);
    for (const auto& note : request->notes) {
        texts_are_utf8 = texts_are_utf8 && platform::is_valid_utf8(note);
    }
    if (!texts_are_utf8) {
        print_failure("publish", "the version and the notes must be UTF-8 text");
        return 1;
    }
    const auto seed = read_seed_file(request->key_file);
    if (!seed) {
        print_failure("publish", seed.error());
        return 1;
    }
    if (auto created = platform::create_folders(request->releases_folder); !created) {
        print_failure("publish", request->releases_folder.string() + ": " + created.error());
        return 1;
    }
    const auto game = stage_game(request->game_file, request->releases_folder);
    if (!game) {
        (void)platform::delete_file(request->releases_folder / staged_game_name);
        print_failure("publish", game.error());
        return 1;
    }
    const nlohmann::ordered_json object{
        {"version", request->version}, {"size", game->size}, {"sha256", game->sha256}, {"notes", request->notes}};
    const std::string json = object.dump();
    const std::string description =
        signed_description(std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()), *seed);
    if (description.size() > items::max_description_size) {
        print_failure("publish", "the description has " + std::to_string(description.size()) +
                                     " bytes, more than the " + std::to_string(items::max_description_size) +
                                     " a launcher reads: shorten the notes");
        (void)platform::delete_file(game->temporary);
        return 1;
    }
    // The executable first: a server that meanwhile still serves the old
    // `latest` makes launchers report that the build is being changed.
    if (auto placed = platform::rename_replacing(game->temporary, request->releases_folder / items::game_file_name);
        !placed) {
        print_failure("publish", game->temporary.string() + ": " + placed.error());
        return 1;
    }
    if (auto placed = place_description(description, request->releases_folder); !placed) {
        print_failure("publish", placed.error());
        return 1;
    }
    print_line("published " + request->version + ": " + std::to_string(game->size) + " bytes, sha256 " + game->sha256);
    return 0;
}

}  // namespace talus::tools
