// The transfer pipeline puts exactly the committed bytes into the file and
// the digest, whatever the pieces; reports a failed write or flush; and stops
// cleanly when abandoned.
#include "src/lib/transfer_pipeline.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/files.hpp"
#include "server/src/crypto/sha256.hpp"
#include "system_answers.hpp"
#include "tests/support/temp_folder.hpp"

using talus::TransferPipeline;

namespace {

constexpr std::size_t buffer = TransferPipeline::buffer_size;
constexpr std::size_t all_buffers = buffer * TransferPipeline::buffer_count;

std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t state = 12345;
    for (auto& byte : bytes) {
        state = state * 1'103'515'245 + 12'345;
        byte = static_cast<std::uint8_t>(state >> 16);
    }
    return bytes;
}

// Commits `stream` in pieces of at most `piece` bytes, as a receive loop does,
// letting the file catch up after every `through_every` pieces (0: never).
std::expected<talus::crypto::Sha256Digest, std::string> transfer(const std::filesystem::path& path,
                                                                 const std::vector<std::uint8_t>& stream,
                                                                 std::size_t piece, std::size_t through_every = 0) {
    auto file = talus::platform::WriteFile::create(path);
    if (!file) {
        return std::unexpected(file.error());
    }
    TransferPipeline pipeline(*file);
    std::size_t done = 0;
    for (std::size_t pieces = 1; done < stream.size(); ++pieces) {
        const auto space = pipeline.free_space();
        if (!space) {
            return std::unexpected(space.error());
        }
        const std::size_t length = std::min({piece, space->size(), stream.size() - done});
        std::memcpy(space->data(), stream.data() + done, length);
        pipeline.commit(length);
        done += length;
        if (through_every != 0 && pieces % through_every == 0) {
            if (auto through = pipeline.write_through(); !through) {
                return std::unexpected(through.error());
            }
            // Caught up: the file holds every committed byte.
            if (std::filesystem::file_size(path) != done) {
                return std::unexpected("write_through returned before the file caught up");
            }
        }
    }
    auto digest = pipeline.finish();
    if (!digest) {
        return digest;
    }
    if (auto flushed = pipeline.flush(); !flushed) {
        return std::unexpected(flushed.error());
    }
    return digest;
}

}  // namespace

TEST(TransferPipeline, FileAndDigestHoldExactlyTheCommittedBytes) {
    struct Case {
        std::string_view what;
        std::size_t size;
        std::size_t piece;
        std::size_t through_every = 0;
    };
    const Case cases[] = {
        {"nothing", 0, 65'536},
        {"one byte", 1, 65'536},
        {"one buffer exactly", buffer, 65'536},
        {"one byte past a buffer", buffer + 1, 65'536},
        {"every buffer, then wrapping round twice", 3 * all_buffers + 7, 65'536},
        {"odd pieces straddling buffer ends", 2 * all_buffers + 3, 9'999},
        {"whole buffers at once", all_buffers + buffer, buffer},
        {"catching up now and then", 2 * all_buffers + 5, 65'536, 7},
        {"catching up after every piece", all_buffers + 1, 100'000, 1},
        {"past several flush steps", 2 * TransferPipeline::flush_step_buffers * buffer + 11, 65'536},
    };
    const talus::testing::TempFolder folder;
    const auto path = folder.path() / "stream";
    for (const auto& test : cases) {
        const auto stream = pattern(test.size);
        const auto digest = transfer(path, stream, test.piece, test.through_every);
        ASSERT_TRUE(digest) << test.what << ": " << digest.error();
        EXPECT_EQ(*digest, talus::crypto::sha256(stream)) << test.what;
        const auto content = talus::platform::read_whole_file(path, stream.size());
        ASSERT_TRUE(content) << test.what;
        EXPECT_TRUE(*content == stream) << test.what;
    }
}

TEST(TransferPipeline, AFailedWriteIsReportedAndStopsTheTransfer) {
    // /dev/full takes nothing: every write fails with the system's text.
    for (const std::size_t through_every : {std::size_t{0}, std::size_t{1}}) {
        for (const std::size_t size : {std::size_t{1}, 5 * all_buffers}) {
            const auto result = transfer("/dev/full", pattern(size), 65'536, through_every);
            ASSERT_FALSE(result) << size;
            EXPECT_NE(result.error().find(talus::testing::disk_full_code), std::string::npos) << result.error();
        }
    }
}

TEST(TransferPipeline, AFailedFlushIsReportedByFlush) {
    // /dev/null takes every write and refuses every flush, on the way (past
    // a flush step) and at the end.
    for (const std::size_t size : {std::size_t{1}, 3 * TransferPipeline::flush_step_buffers * buffer}) {
        const auto result = transfer("/dev/null", pattern(size), 65'536);
        ASSERT_FALSE(result) << size;
        EXPECT_NE(result.error().find(talus::testing::flush_refused_code), std::string::npos) << result.error();
    }
}

TEST(TransferPipeline, AbandonedWithEveryBufferFullStopsItsThreads) {
    // An error ends a download mid-stream: the destructor must stop and join
    // both threads whatever they still hold.
    const talus::testing::TempFolder folder;
    auto file = talus::platform::WriteFile::create(folder.path() / "stream");
    ASSERT_TRUE(file);
    for (int round = 0; round < 20; ++round) {
        TransferPipeline pipeline(*file);
        for (std::size_t filled = 0; filled < TransferPipeline::buffer_count; ++filled) {
            const auto space = pipeline.free_space();
            ASSERT_TRUE(space);
            std::memset(space->data(), round, space->size());
            pipeline.commit(space->size());
        }
        const auto space = pipeline.free_space();
        ASSERT_TRUE(space);
        EXPECT_EQ(space->size(), buffer) << round;
    }
}
