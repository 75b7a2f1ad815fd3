#include "request.hpp"

#include <nlohmann/json.hpp>

#include "server/src/crypto/secret.hpp"
#include "strict_json.hpp"

namespace talus::account {
namespace {

using nlohmann::json;

// Builds the object key by key: nlohmann's own object keeps its keys sorted,
// and the order here is part of the format.
class OrderedWriter {
public:
    explicit OrderedWriter(std::string_view tag) { field("do", tag); }
    OrderedWriter& field(std::string_view key, const json& value) {
        text_ += text_.size() == 1 ? "" : ",";
        text_ += compact_json(json(key)) + ":" + compact_json(value);
        return *this;
    }
    std::string close() const { return text_ + "}"; }

private:
    std::string text_ = "{";
};

std::optional<std::string> text_field(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

std::optional<std::array<std::string, 3>> three_codes(const json& object) {
    const auto found = object.find("codes");
    if (found == object.end() || !found->is_array() || found->size() != 3) {
        return std::nullopt;
    }
    std::array<std::string, 3> codes;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        if (!(*found)[i].is_string()) {
            return std::nullopt;
        }
        codes[i] = (*found)[i].get<std::string>();
    }
    return codes;
}

template <typename Pair>
std::optional<Request> nick_and_password(const json& object) {
    auto nick = text_field(object, "nick");
    auto password = text_field(object, "password");
    if (!nick || !password) {
        return std::nullopt;
    }
    return Pair{std::move(*nick), std::move(*password)};
}

template <typename Ticketed>
std::optional<Request> ticket_only(const json& object) {
    auto ticket = text_field(object, "ticket");
    if (!ticket) {
        return std::nullopt;
    }
    return Ticketed{std::move(*ticket)};
}

std::optional<Request> recovery(const json& object) {
    auto nick = text_field(object, "nick");
    auto codes = three_codes(object);
    auto password = text_field(object, "password");
    if (!nick || !codes || !password) {
        return std::nullopt;
    }
    return Recover{std::move(*nick), std::move(*codes), std::move(*password)};
}

}  // namespace

void wipe_secrets(Request& request) {
    std::visit(
        [](auto& fields) {
            if constexpr (requires { fields.password; }) {
                crypto::wipe(fields.password);
            }
            if constexpr (requires { fields.codes; }) {
                for (std::string& code : fields.codes) {
                    crypto::wipe(code);
                }
            }
            if constexpr (requires { fields.ticket; }) {
                crypto::wipe(fields.ticket);
            }
        },
        request);
}

std::string request_to_json(const Request& request) {
    struct Write {
        std::string operator()(const Register& r) const {
            return OrderedWriter("register").field("nick", r.nick).field("password", r.password).close();
        }
        std::string operator()(const Login& r) const {
            return OrderedWriter("login").field("nick", r.nick).field("password", r.password).close();
        }
        std::string operator()(const Recover& r) const {
            return OrderedWriter("recover")
                .field("nick", r.nick)
                .field("codes", json::array({r.codes[0], r.codes[1], r.codes[2]}))
                .field("password", r.password)
                .close();
        }
        std::string operator()(const Check& r) const {
            return OrderedWriter("check").field("ticket", r.ticket).close();
        }
        std::string operator()(const Logout& r) const {
            return OrderedWriter("logout").field("ticket", r.ticket).close();
        }
    };
    return std::visit(Write{}, request);
}

std::optional<Request> parse_request(std::string_view text) {
    const std::optional<json> object = parse_strict_json(text);
    if (!object || !object->is_object()) {
        return std::nullopt;
    }
    const std::optional<std::string> tag = text_field(*object, "do");
    if (!tag) {
        return std::nullopt;
    }
    if (*tag == "register") {
        return nick_and_password<Register>(*object);
    }
    if (*tag == "login") {
        return nick_and_password<Login>(*object);
    }
    if (*tag == "recover") {
        return recovery(*object);
    }
    if (*tag == "check") {
        return ticket_only<Check>(*object);
    }
    if (*tag == "logout") {
        return ticket_only<Logout>(*object);
    }
    return std::nullopt;
}

std::optional<Request> parse_page_request(std::string_view message) {
    std::optional<Request> request = parse_request(message);
    if (request && (std::holds_alternative<Check>(*request) || std::holds_alternative<Logout>(*request))) {
        return std::nullopt;
    }
    return request;
}

}  // namespace talus::account
