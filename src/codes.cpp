/*
 * Builds the text of the backup codes file and the name it is saved under. Both take the nick, but
 * only the name has characters replaced.
 */
#include "codes.hpp"

#include <cstdio>

namespace talus::launcher {
namespace {

constexpr std::string_view line_end = "\r\n";
constexpr std::string_view heading_text = "Crumbleton, резервные коды учётной записи ";
constexpr std::string_view usage_text =
    "Если забудете пароль, нажмите в лаунчере «Забыли пароль?» и введите любые три кода.";
constexpr std::string_view renewal_text =
    "После восстановления эти коды перестанут действовать, взамен выдадутся новые.";
constexpr std::string_view file_name_start = "Crumbleton резервные коды (";
constexpr std::string_view file_name_end = ").txt";

bool unsafe_in_file_name(char c) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass the < 0x20 test,
    // so a Cyrillic nick would turn into underscores without this cast.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F || std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos;
}

}  // namespace

std::string codes_text(std::string_view nick, const std::vector<std::string>& codes) {
    std::string text;
    text.append(heading_text).append(nick).append(line_end).append(line_end);
    text.append(usage_text).append(line_end);
    text.append(renewal_text).append(line_end).append(line_end);
    for (std::size_t i = 0; i < codes.size(); ++i) {
        // Room for 20 digits, ". " and the terminator, 23 bytes in all. The width of 2 aligns " 1.
        // " with "10. ".
        char number[24];
        std::snprintf(number, sizeof number, "%2zu. ", i + 1);
        text.append(number).append(codes[i]).append(line_end);
    }
    return text;
}

std::string codes_file_name(std::string_view nick) {
    std::string safe(nick);
    for (char& c : safe) {
        if (unsafe_in_file_name(c)) {
            c = '_';
        }
    }
    return std::string(file_name_start) + safe + std::string(file_name_end);
}

}  // namespace talus::launcher
