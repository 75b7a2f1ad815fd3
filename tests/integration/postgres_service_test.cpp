// Two real talus-server nodes on one PostgreSQL database (a private cluster
// this program starts with scripts/postgres.sh and stops): an account made
// on one signs in on the other, the per-nick limit counts the failures of
// both, and while PostgreSQL is away both answer "busy", never a wrong Ok,
// then serve again by themselves.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "server/app/account_book.hpp"
#include "server/src/account/call_account.hpp"
#include "talus/build_settings.hpp"
#include "tests/support/private_postgres.hpp"
#include "tests/support/server_process.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/text_file.hpp"

namespace account = talus::account;
namespace support = talus::testing;

namespace {

// The answer's text: the Ok's nick, or the Error's text.
std::string answer(const support::ServerProcess& node, const account::Request& request) {
    const auto result = account::call_account(node.address(), talus::settings::account_key, request);
    if (!result) {
        return "channel failed: " + result.error();
    }
    if (const auto* ok = std::get_if<account::Ok>(&*result)) {
        return "ok " + ok->nick;
    }
    return std::get<account::Error>(*result).text;
}

TEST(PostgresService, TwoNodesShareAccountsAndLimitsAndWaitOutAnOutage) {
    support::PrivatePostgres cluster(TALUS_POSTGRES_FOLDER);
    support::TempFolder releases;
    const std::vector<std::string> arguments = {"--db", cluster.uri(), "--argon2-memory", "64", "--argon2-passes", "1"};
    // The second node has the role's password in its URI, as a studio might
    // give it: its start line shows the database without it.
    const std::string pgpass = support::read_text_file(std::string(TALUS_POSTGRES_FOLDER) + "/talus.pgpass");
    const std::string password = pgpass.substr(pgpass.rfind(':') + 1, pgpass.find('\n') - pgpass.rfind(':') - 1);
    ASSERT_FALSE(password.empty());
    std::vector<std::string> with_password = arguments;
    with_password[1] += "&password=" + password;
    const std::array<support::ServerProcess, 2> nodes = {support::ServerProcess(releases.path(), arguments),
                                                         support::ServerProcess(releases.path(), with_password)};
    const std::string start_line = nodes[1].log();
    EXPECT_EQ(start_line.find(password), std::string::npos) << start_line;
    EXPECT_NE(start_line.find(", accounts in " + cluster.uri() + "&password=***, "), std::string::npos) << start_line;
    const auto login = [](const char* nick, const char* password) { return account::Login{nick, password}; };

    EXPECT_EQ(answer(nodes[0], account::Register{"Иван_99", "пароль12345"}), "ok Иван_99");
    EXPECT_EQ(answer(nodes[1], login("иВАН_99", "пароль12345")), "ok Иван_99");
    EXPECT_EQ(answer(nodes[1], account::Register{"ИВАН_99", "пароль12345"}), talus::server::nick_taken_text);

    // Five failures over both nodes, then the sixth is refused on either.
    for (int attempt = 0; attempt < 5; ++attempt) {
        EXPECT_EQ(answer(nodes[attempt % 2], login("Иван_99", "неверный1234")), talus::server::sign_in_failed_text)
            << attempt;
    }
    EXPECT_EQ(answer(nodes[1], login("Иван_99", "пароль12345")), talus::server::too_many_attempts_text);

    ASSERT_TRUE(cluster.stop());
    for (const auto& node : nodes) {
        EXPECT_EQ(answer(node, login("Пётр_1", "пароль12345")), talus::server::busy_text);
        EXPECT_EQ(answer(node, account::Register{"Пётр_1", "пароль12345"}), talus::server::busy_text);
    }
    ASSERT_TRUE(cluster.start());
    // Nothing of the refused registration was kept, and service resumed on its own.
    EXPECT_EQ(answer(nodes[1], account::Register{"Пётр_1", "пароль12345"}), "ok Пётр_1");
    EXPECT_EQ(answer(nodes[0], login("пётр_1", "пароль12345")), "ok Пётр_1");
}

}  // namespace
