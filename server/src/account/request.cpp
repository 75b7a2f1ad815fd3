/*
 * Turns account requests into JSON text and back. Reading runs strict parsing, picks the
 * alternative from the "do" key, checks that alternative's fields and only then constructs the
 * Request, so a caller gets either a fully filled request or an empty optional. Page messages take
 * the same path and then pass a filter on the alternative. The helpers hand around pointers into
 * the parsed document, which therefore has to outlive them.
 */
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
    // Writing the tag from the constructor is what guarantees that "do" comes first.
    explicit OrderedWriter(std::string_view tag) { field("do", tag); }
    OrderedWriter& field(std::string_view key, const json& value) {
        // A length of 1 means that only the opening brace is there, so the first field gets no
        // comma. OrderedWriter("check").field("ticket", "T").close() gives
        // {"do":"check","ticket":"T"}.
        text_ += text_.size() == 1 ? "" : ",";
        text_ += compact_json(json(key)) + ":" + compact_json(value);
        return *this;
    }
    std::string close() const { return text_ + "}"; }

private:
    // Starts with the brace already in place, since the constructor body appends a field at once.
    std::string text_ = "{";
};

// The field's text inside the parsed object. Callers copy it straight into
// the Request in place: a short text moved from one string to another
// leaves its characters behind, and these may be a password.
const std::string* text_field(const json& object, const char* key) {
    // A missing key and a value of another type both give null, so callers need one check. The
    // pointer is valid only while the parsed object lives unchanged.
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return nullptr;
    }
    return &found->get_ref<const std::string&>();
}

// The codes in their array order, as pointers into the parsed object. Two codes, four codes or one
// non-string among three reject the whole list.
std::optional<std::array<const std::string*, 3>> three_codes(const json& object) {
    const auto found = object.find("codes");
    if (found == object.end() || !found->is_array() || found->size() != 3) {
        return std::nullopt;
    }
    std::array<const std::string*, 3> codes{};
    for (std::size_t i = 0; i < codes.size(); ++i) {
        if (!(*found)[i].is_string()) {
            return std::nullopt;
        }
        codes[i] = &(*found)[i].get_ref<const std::string&>();
    }
    return codes;
}

// Shared by the alternatives made of a nick and a password. Both fields are checked before the
// emplace, so a failure leaves the request empty and not half filled. Empty strings pass, and
// further keys are ignored.
template <typename Pair>
void read_nick_and_password(const json& object, std::optional<Request>& request) {
    const std::string* nick = text_field(object, "nick");
    const std::string* password = text_field(object, "password");
    if (nick == nullptr || password == nullptr) {
        return;
    }
    // Constructs the alternative inside the caller's optional, then assigns the strings there, so
    // no temporary Pair ever holds the password.
    auto& pair = std::get<Pair>(request.emplace(std::in_place_type<Pair>));
    pair.nick = *nick;
    pair.password = *password;
}

template <typename Ticketed>
void read_ticket(const json& object, std::optional<Request>& request) {
    const std::string* ticket = text_field(object, "ticket");
    if (ticket == nullptr) {
        return;
    }
    std::get<Ticketed>(request.emplace(std::in_place_type<Ticketed>)).ticket = *ticket;
}

// Follows the same rule as the other readers: every field is checked before the request is
// constructed.
void read_recovery(const json& object, std::optional<Request>& request) {
    const std::string* nick = text_field(object, "nick");
    const auto codes = three_codes(object);
    const std::string* password = text_field(object, "password");
    if (nick == nullptr || !codes || password == nullptr) {
        return;
    }
    auto& recover = std::get<Recover>(request.emplace(std::in_place_type<Recover>));
    recover.nick = *nick;
    for (std::size_t i = 0; i < recover.codes.size(); ++i) {
        recover.codes[i] = *(*codes)[i];
    }
    recover.password = *password;
}

}  // namespace

// Chooses what to wipe by field name at compile time: a Recover matches the password and codes
// branches, a Check only the ticket one. An alternative whose secret has another field name would
// compile and be left unwiped, so a new one needs its branch here.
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

// Write has one overload per alternative, so adding an alternative to Request without one stops
// the build here.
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
    // Built in place and returned as the one named result, so that no
    // secret is moved on the way out.
    std::optional<Request> request;
    const std::optional<json> object = parse_strict_json(text);
    if (!object || !object->is_object()) {
        return request;
    }
    // From here on, each failure returns the still empty request: no text under "do", an unknown
    // tag, or a field the reader refuses. Tags are compared exactly, so "Login" is unknown.
    const std::string* tag = text_field(*object, "do");
    if (tag == nullptr) {
        return request;
    }
    if (*tag == "register") {
        read_nick_and_password<Register>(*object, request);
    } else if (*tag == "login") {
        read_nick_and_password<Login>(*object, request);
    } else if (*tag == "recover") {
        read_recovery(*object, request);
    } else if (*tag == "check") {
        read_ticket<Check>(*object, request);
    } else if (*tag == "logout") {
        read_ticket<Logout>(*object, request);
    }
    return request;
}

std::optional<Request> parse_page_request(std::string_view message) {
    std::optional<Request> request = parse_request(message);
    if (request && (std::holds_alternative<Check>(*request) || std::holds_alternative<Logout>(*request))) {
        // The wipe has to come before the reset: destroying a string does not clear its
        // characters, and afterwards they can no longer be reached.
        wipe_secrets(*request);
        request.reset();
    }
    return request;
}

}  // namespace talus::account
