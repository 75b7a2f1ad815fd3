#include "src/codes.hpp"

#include <gtest/gtest.h>

namespace {

using talus::launcher::codes_file_name;
using talus::launcher::codes_text;

TEST(CodesText, HeadingUsageAndNumberedCodes) {
    EXPECT_EQ(codes_text("Player_1", {"A", "B", "C"}),
              "Crumbleton, резервные коды учётной записи Player_1\r\n\r\n"
              "Если забудете пароль, нажмите в лаунчере «Забыли пароль?» и введите любые три кода.\r\n"
              "После восстановления эти коды перестанут действовать, взамен выдадутся новые.\r\n\r\n"
              " 1. A\r\n 2. B\r\n 3. C\r\n");
}

TEST(CodesText, NumbersFromTenFillTheField) {
    const std::vector<std::string> codes{"C1", "C2", "C3", "C4", "C5", "C6", "C7", "C8", "C9", "C10", "C11", "C12"};
    const std::string text = codes_text("", codes);
    EXPECT_TRUE(text.starts_with("Crumbleton, резервные коды учётной записи \r\n\r\n"));
    EXPECT_TRUE(text.ends_with(" 9. C9\r\n10. C10\r\n11. C11\r\n12. C12\r\n")) << text;
}

TEST(CodesText, NoCodesLeavesTheHeading) { EXPECT_TRUE(codes_text("n", {}).ends_with("новые.\r\n\r\n")); }

// The nick comes from the service: nothing in it may leave the folder or make
// the name unusable.
TEST(CodesFileName, ReplacesWhatAFileNameCannotHold) {
    const std::pair<std::string, std::string> cases[] = {
        {"Player_1", "Player_1"},
        {"Игрок-1.x", "Игрок-1.x"},
        {"../../etc", ".._.._etc"},  // one path component whatever the dots
        {"a/b\\c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j"},
        {"tab\there\x7F", "tab_here_"},
        // Inside the brackets a dot or space at either end of the nick is at
        // neither end of the name, so a valid nick such as "Player." stays.
        {"Player.", "Player."},
        {".hidden", ".hidden"},
        {"trail. ", "trail. "},
        {" in side ", " in side "},
        {"", ""},
    };
    for (const auto& [nick, safe] : cases) {
        std::string expected = "Crumbleton резервные коды (";
        expected.append(safe).append(").txt");
        EXPECT_EQ(codes_file_name(nick), expected) << nick;
    }
}

}  // namespace
