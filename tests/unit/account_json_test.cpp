/*
 * Tests the JSON form of account requests and responses: writing it, reading it strictly and
 * wiping the secrets held in the values. Tables of cases pair an input with the text expected, and
 * a parsed value is written back to JSON so that one string comparison covers its fields.
 * parse_page_request accepts register, login and recover, while parse_request also takes check and
 * logout. Refused input comes back as an empty optional from the request parsers and as an error
 * from parse_response.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "server/src/account/request.hpp"
#include "server/src/account/response.hpp"

using namespace talus::account;

namespace {

// A request's identity for comparison: its JSON form is exact and ordered.
std::optional<std::string> page_form(std::string_view message) {
    // Parsing and writing again removes differences in key order, spacing and ignored keys, so
    // messages with the same meaning give the same text. A refused message stays an empty
    // optional, distinct from any text.
    const std::optional<Request> request = parse_page_request(message);
    if (!request) {
        return std::nullopt;
    }
    return request_to_json(*request);
}

}  // namespace

TEST(RequestToJson, WritesCompactTaggedObjectsInFieldOrder) {
    struct Case {
        Request request;
        std::string_view json;
    };
    const Case cases[] = {
        {Register{"Иван_99", "пароль12345"}, R"({"do":"register","nick":"Иван_99","password":"пароль12345"})"},
        {Login{"a\"b\\c", "x\ny"}, R"({"do":"login","nick":"a\"b\\c","password":"x\ny"})"},
        {Recover{"nick", {"2222-3333", "AAAA-BBBB", "ZZZZ-9999"}, "new password"},
         R"({"do":"recover","nick":"nick","codes":["2222-3333","AAAA-BBBB","ZZZZ-9999"],"password":"new password"})"},
        {Check{"T0123"}, R"({"do":"check","ticket":"T0123"})"},
        {Logout{"T0123"}, R"({"do":"logout","ticket":"T0123"})"},
        {Login{std::string("\x01\x7f", 2), ""}, R"({"do":"login","nick":"\u0001)"
                                                "\x7f"
                                                R"(","password":""})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(request_to_json(c.request), c.json);
    }
}

TEST(RequestToJson, ReplacesBytesThatAreNotUtf8InsteadOfThrowing) {
    // 0xFF can occur nowhere in UTF-8, so it is replaced by U+FFFD, the bytes EF BF BD, and the
    // valid ab before it stays.
    EXPECT_EQ(request_to_json(Check{"ab\xff"}), "{\"do\":\"check\",\"ticket\":\"ab\xEF\xBF\xBD\"}");
}

TEST(WipeSecrets, EmptiesPasswordsCodesAndTicketsAndKeepsTheNick) {
    struct Case {
        Request request;
        std::string_view json_after;
    };
    // Short texts sit in the string itself, long ones on the heap: both wiped.
    const std::string long_secret(100, 's');
    // The recover row still shows three codes, each an empty string: the codes are emptied in
    // place, not removed.
    const Case cases[] = {
        {Register{"Иван_99", "пароль12345"}, R"({"do":"register","nick":"Иван_99","password":""})"},
        {Login{"nick", long_secret}, R"({"do":"login","nick":"nick","password":""})"},
        {Recover{"nick", {"2222-3333", "AAAA-BBBB", long_secret}, "new password"},
         R"({"do":"recover","nick":"nick","codes":["","",""],"password":""})"},
        {Check{"T0123"}, R"({"do":"check","ticket":""})"},
        {Logout{long_secret}, R"({"do":"logout","ticket":""})"},
    };
    // Taken by value because wipe_secrets changes its argument in place and the table is const.
    for (Case c : cases) {
        wipe_secrets(c.request);
        EXPECT_EQ(request_to_json(c.request), c.json_after);
    }
}

TEST(WipeSecrets, EmptiesAResponsesTicketAndCodesAndKeepsTheNickAndErrors) {
    struct Case {
        Response response;
        std::string_view json_after;
    };
    const std::string ticket(64, 't');
    // Two codes leave two empty strings and no codes leave an empty list, so the count survives
    // the wipe. The expected keys stand in the order codes, nick, ticket, not in the order the
    // values are given here.
    const Case cases[] = {
        {Ok{"Иван", ticket, {"2222-3333", "AAAA-BBBB"}}, R"({"Ok":{"codes":["",""],"nick":"Иван","ticket":""}})"},
        {Ok{"nick", "short", {}}, R"({"Ok":{"codes":[],"nick":"nick","ticket":""}})"},
        {Error{"any text"}, R"({"Error":"any text"})"},
    };
    for (Case c : cases) {
        wipe_secrets(c.response);
        EXPECT_EQ(response_to_json(c.response), c.json_after);
    }
}

TEST(ParsePageRequest, AcceptsTheThreePageKindsAndDropsEverythingElse) {
    struct Case {
        std::string_view message;
        std::optional<std::string_view> request;  // its canonical JSON form, or dropped
    };
    const Case cases[] = {
        // Key order is free and unknown keys are lost.
        {R"({"nick":"Ivan","password":"secret12","do":"login"})",
         R"({"do":"login","nick":"Ivan","password":"secret12"})"},
        {R"({"do":"login","nick":"Ivan","password":"secret12","remember":true})",
         R"({"do":"login","nick":"Ivan","password":"secret12"})"},
        {R"({"do":"register","nick":"Иван","password":"пароль12"})",
         R"({"do":"register","nick":"Иван","password":"пароль12"})"},
        {" \t\r\n{\"do\":\"register\",\"nick\":\"\\u0418\",\"password\":\"p\"} \n\t\r",
         R"({"do":"register","nick":"И","password":"p"})"},
        {R"({"do":"recover","codes":["A","B","C"],"nick":"n","password":"p"})",
         R"({"do":"recover","nick":"n","codes":["A","B","C"],"password":"p"})"},
        // Check and Logout come only from the launcher.
        {R"({"do":"check","ticket":"T"})", std::nullopt},
        {R"({"do":"logout","ticket":"T"})", std::nullopt},
        // Recovery needs exactly three string codes.
        {R"({"do":"recover","nick":"n","codes":["A","B"],"password":"p"})", std::nullopt},
        {R"({"do":"recover","nick":"n","codes":["A","B","C","D"],"password":"p"})", std::nullopt},
        {R"({"do":"recover","nick":"n","codes":["A","B",3],"password":"p"})", std::nullopt},
        {R"({"do":"recover","nick":"n","codes":"A B C","password":"p"})", std::nullopt},
        {R"({"do":"recover","nick":"n","password":"p"})", std::nullopt},
        // Tags and types.
        {R"({"do":"signin","nick":"n","password":"p"})", std::nullopt},
        {R"({"do":"Login","nick":"n","password":"p"})", std::nullopt},
        {R"({"nick":"n","password":"p"})", std::nullopt},
        {R"({"do":null,"nick":"n","password":"p"})", std::nullopt},
        {R"({"do":"login","nick":"n"})", std::nullopt},
        {R"({"do":"login","nick":5,"password":"p"})", std::nullopt},
        {R"({"do":"login","nick":"n","password":null})", std::nullopt},
        {R"({"do":"login","nick":["n"],"password":"p"})", std::nullopt},
        // A repeated key anywhere, even among the ignored keys or inside them.
        {R"({"do":"login","nick":"a","nick":"b","password":"p"})", std::nullopt},
        {R"({"do":"login","do":"login","nick":"a","password":"p"})", std::nullopt},
        {R"({"do":"login","nick":"a","password":"p","x":1,"x":1})", std::nullopt},
        {R"({"do":"login","nick":"a","password":"p","x":{"y":1,"y":2}})", std::nullopt},
        {R"({"do":"login","nick":"a","password":"p","x":[{"y":1},{"y":2}]})",
         R"({"do":"login","nick":"a","password":"p"})"},
        // One object and nothing after it but white space.
        {R"({"do":"login","nick":"n","password":"p"} {})", std::nullopt},
        {R"({"do":"login","nick":"n","password":"p"}x)", std::nullopt},
        {R"({"do":"login","nick":"n","password":"p"})"
         "\f",
         std::nullopt},
        {R"({"do":"login","nick":"n","password":"p"} // note)", std::nullopt},
        {R"([{"do":"login","nick":"n","password":"p"}])", std::nullopt},
        {R"("login")", std::nullopt},
        {"", std::nullopt},
        {"{", std::nullopt},
        {"{\"do\":\"login\",\"nick\":\"\xff\",\"password\":\"p\"}", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> got = page_form(c.message);
        if (c.request) {
            EXPECT_EQ(got, std::string(*c.request)) << c.message;
        } else {
            EXPECT_EQ(got, std::nullopt) << c.message;
        }
    }
}

TEST(ParseRequest, AcceptsCheckAndLogoutForTheServiceAndTheTool) {
    // A page may not send these kinds, but this parser takes them. value() throws on an empty
    // optional, so a refusal fails the test instead of reading nothing.
    EXPECT_EQ(request_to_json(parse_request(R"({"ticket":"T","do":"check"})").value()),
              R"({"do":"check","ticket":"T"})");
    EXPECT_EQ(request_to_json(parse_request(R"({"do":"logout","ticket":"T"})").value()),
              R"({"do":"logout","ticket":"T"})");
    EXPECT_FALSE(parse_request(R"({"do":"check"})"));
    EXPECT_FALSE(parse_request(R"({"do":"check","ticket":1})"));
    EXPECT_FALSE(parse_request(R"({"do":"check","ticket":"T","ticket":"U"})"));
}

TEST(RequestJson, EveryKindSurvivesARoundTrip) {
    // The Register password holds a quote, a backslash, a slash and the control character U+0001,
    // so the trip covers characters that need escaping as well as Cyrillic text.
    const Request requests[] = {
        Register{"Иван_99", "p\"\\/\u0001"},
        Login{"ник", "пароль"},
        Recover{"n", {"2222-3333", "4444-5555", "6666-7777"}, "p"},
        Check{"t"},
        Logout{"t"},
    };
    for (const Request& request : requests) {
        const std::string json = request_to_json(request);
        const std::optional<Request> back = parse_request(json);
        // ASSERT_TRUE leaves the test at once, which keeps the lines below from dereferencing an
        // empty optional.
        ASSERT_TRUE(back) << json;
        EXPECT_EQ(request_to_json(*back), json);
        // The JSON compares the contents; the index shows that the same alternative of Request was
        // rebuilt, which tells Check from Logout, both made from a single ticket.
        EXPECT_EQ(back->index(), request.index());
    }
}

TEST(ParseResponse, ReadsOkAndErrorAndRefusesAnythingElse) {
    struct Case {
        std::string_view text;
        std::optional<std::string_view> response;  // its compact form, or a failure
    };
    // Ok may also come as an array in the order nick, ticket, codes: ["n","T",["A"]] is written
    // back in the object form. ["T",[],"n"] has three values too but is refused, as a list stands
    // where the ticket's string belongs. An unknown key inside Ok is ignored, yet the same unknown
    // key twice is refused.
    const Case cases[] = {
        {R"({"Ok":{"nick":"Иван","ticket":"T","codes":["A","B"]}})",
         R"({"Ok":{"codes":["A","B"],"nick":"Иван","ticket":"T"}})"},
        {R"({"Ok":{"ticket":"T","codes":[],"nick":"n"}})", R"({"Ok":{"codes":[],"nick":"n","ticket":"T"}})"},
        {R"({"Ok":{"nick":"n","ticket":"T","codes":[],"extra":{"a":1}}})",
         R"({"Ok":{"codes":[],"nick":"n","ticket":"T"}})"},
        {R"(  {"Ok":["n","T",["A"]]}  )", R"({"Ok":{"codes":["A"],"nick":"n","ticket":"T"}})"},
        {R"({"Error":"Неверный ник или пароль"})", R"({"Error":"Неверный ник или пароль"})"},
        {R"({"Error":""})", R"({"Error":""})"},
        // Ok needs all three, each of its type.
        {R"({"Ok":{"nick":"n","ticket":"T"}})", std::nullopt},
        {R"({"Ok":{"nick":"n","codes":[]}})", std::nullopt},
        {R"({"Ok":{"ticket":"T","codes":[]}})", std::nullopt},
        {R"({"Ok":{"nick":1,"ticket":"T","codes":[]}})", std::nullopt},
        {R"({"Ok":{"nick":"n","ticket":null,"codes":[]}})", std::nullopt},
        {R"({"Ok":{"nick":"n","ticket":"T","codes":"A"}})", std::nullopt},
        {R"({"Ok":{"nick":"n","ticket":"T","codes":["A",1]}})", std::nullopt},
        {R"({"Ok":{"nick":"n","nick":"m","ticket":"T","codes":[]}})", std::nullopt},
        {R"({"Ok":{"nick":"n","ticket":"T","codes":[],"x":1,"x":2}})", std::nullopt},
        // The array form has exactly three values in order.
        {R"({"Ok":["n","T"]})", std::nullopt},
        {R"({"Ok":["n","T",[],"x"]})", std::nullopt},
        {R"({"Ok":["T",[],"n"]})", std::nullopt},
        // Exactly one key, Ok or Error.
        {R"({"Ok":{"nick":"n","ticket":"T","codes":[]},"Error":"e"})", std::nullopt},
        {R"({"Error":"e","Error":"e"})", std::nullopt},
        {R"({"Error":1})", std::nullopt},
        {R"({"Error":null})", std::nullopt},
        {R"({"error":"e"})", std::nullopt},
        {R"({})", std::nullopt},
        {R"("Ok")", std::nullopt},
        {R"(["Ok"])", std::nullopt},
        // Nothing after the value but white space.
        {R"({"Error":"e"}{"Error":"e"})", std::nullopt},
        {R"({"Error":"e"} 1)", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = parse_response(c.text);
        if (c.response) {
            // This must come before *got, which needs a value. got.error() is evaluated only when
            // the assertion fails, so it is not called on a successful result.
            ASSERT_TRUE(got) << c.text << ": " << got.error();
            EXPECT_EQ(response_to_json(*got), *c.response) << c.text;
        } else {
            EXPECT_FALSE(got) << c.text;
        }
    }
}

// The JSON library stops at a NUL byte; what follows it must still count.
TEST(StrictJson, ANulByteAfterTheValueIsNotTheEnd) {
    using namespace std::string_literals;
    // The s suffix keeps the literal's full length, so the NUL and the bytes after it reach the
    // parser; a plain literal turned into a string_view would end at the NUL. In the second text
    // the NUL is the last byte, and that alone is enough for a refusal.
    EXPECT_FALSE(parse_response("{\"Error\":\"e\"}\0{\"Ok\":1}"s));
    EXPECT_FALSE(parse_page_request("{\"do\":\"login\",\"nick\":\"n\",\"password\":\"p\"}\0"s));
}
