/*
 * Checks the binary message format from both ends: frames built by hand go through
 * receive_message, and what encode_message and send_message produce is compared with expected
 * bytes or decoded again. A frame is a two-byte length, a type byte and a body, with the length
 * counting the type byte but not itself. The append helpers lay down fields low byte first, frame
 * wraps them, and decode runs the reader over a memory stream. Sizes and offsets in the tests are
 * sums of field widths, so changing a field's width or place means working them out again.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "server/src/wire/message.hpp"
#include "tests/support/memory_stream.hpp"

using namespace talus::wire;
using talus::testing::MemoryStream;
using ByteVector = std::vector<std::uint8_t>;

namespace {

// Little builders for hand-written frames.
void append(ByteVector& out, std::initializer_list<std::uint8_t> bytes) { out.insert(out.end(), bytes); }
void append_u16(ByteVector& out, std::uint16_t value) {
    append(out, {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)});
}
void append_u32(ByteVector& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}
// The bit pattern is copied as it stands, so NaN and infinity reach the reader undisturbed.
void append_f32(ByteVector& out, float value) { append_u32(out, std::bit_cast<std::uint32_t>(value)); }
// The count is in bytes, not characters: one Cyrillic letter is announced as 2. The text is not
// checked, so invalid UTF-8 can be put on the wire too.
void append_text(ByteVector& out, std::string_view text) {
    append_u16(out, static_cast<std::uint16_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}
// An empty body gives length 1. No limit is applied here, and a body of 65535 bytes or more would
// wrap the sixteen-bit length.
ByteVector frame(std::uint8_t type, const ByteVector& body) {
    ByteVector out;
    append_u16(out, static_cast<std::uint16_t>(body.size() + 1));
    out.push_back(type);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Reads one message from a fresh stream. Bytes after the first frame would go unnoticed, so tests
// that care about them keep their own MemoryStream and ask unread().
std::expected<Message, ReceiveError> decode(const ByteVector& bytes) {
    MemoryStream stream(bytes);
    return receive_message(stream);
}

std::string describe(const std::expected<Message, ReceiveError>& result) {
    return result ? "type " + std::to_string(type_of(*result)) : result.error().detail;
}

// Index is the position in the Message variant, one below the wire type: type 1 is
// default_of<0>(). With no arguments passed, the alternative is value-initialised, which matches a
// body of zeros.
template <std::size_t Index>
Message default_of() {
    return Message(std::in_place_index<Index>);
}

// A minimal Entry: 19 bytes, every field zero or empty.
ByteVector zero_entry() { return ByteVector(19, 0); }

// An Entry that uses every field, for round trips.
Entry sample_entry(std::uint32_t number) {
    // The number goes into both field1 and field2, so entries with different numbers never compare
    // equal and a reordered or dropped one is noticed.
    return Entry{.field1 = number,
                 .field2 = "игрок " + std::to_string(number),
                 .field3 = "клан",
                 .field4 = 7,
                 .field5 = 255,
                 .field6 = true,
                 .field7 = Mark{.value = 4095, .flags = {true, false, true, true}, .extra = 9},
                 .field8 = 0xFFFFFFFF};
}

}  // namespace

// The accepted range is 1, a lone type byte, to 20480. A refused length must stop the reader at
// once, with the whole body still in the stream.
TEST(WireFrame, LengthIsCheckedBeforeTheBodyIsRead) {
    struct Case {
        std::uint16_t length;
        bool accepted;
    };
    const Case cases[] = {{0, false}, {1, true}, {20480, true}, {20481, false}, {65535, false}};
    for (const Case& c : cases) {
        // A SealedBlob that fills the announced length exactly.
        ByteVector bytes;
        append_u16(bytes, c.length);
        // Type byte and count take 3 bytes of the announced length and the rest is payload: 20480
        // gives a count of 20477. The frames for 20481 and 65535 are built the same way, so their
        // length is all that is wrong with them.
        if (c.length >= 3) {
            bytes.push_back(sealed_blob_type);
            append_u16(bytes, static_cast<std::uint16_t>(c.length - 3));
            bytes.resize(2 + c.length, 0xAB);
        } else if (c.length == 1) {
            bytes.push_back(2);  // Type2, empty body
        }
        const std::size_t body_bytes = bytes.size() - 2;
        MemoryStream stream(bytes);
        const auto result = receive_message(stream);
        EXPECT_EQ(result.has_value(), c.accepted) << c.length << ": " << describe(result);
        if (!c.accepted) {
            EXPECT_EQ(result.error().failure, ReceiveFailure::bad_length);
            EXPECT_EQ(result.error().detail, bad_length_text);
            EXPECT_EQ(stream.unread(), body_bytes) << "nothing after the length is read";
        }
    }
}

// The catalogue runs from 1 to 20, so 0 and 21 are the nearest numbers outside it. Unlike a length
// out of range, an unknown type is reported as bad_frame.
TEST(WireFrame, TypeOutsideTheCatalogueIsRefused) {
    for (const std::uint8_t type : {0, 21, 255}) {
        const auto result = decode(frame(type, {}));
        ASSERT_FALSE(result.has_value()) << int{type};
        EXPECT_EQ(result.error().failure, ReceiveFailure::bad_frame);
        EXPECT_EQ(result.error().detail, bad_frame_text);
    }
}

// For every type: the smallest valid body decodes; one byte more (left over) and
// one byte less (a missing field) are refused.
TEST(WireCatalogue, SmallestBodyOneMoreAndOneLess) {
    // In the smallest body every fixed-width field is present and the counts are zero. Type 3
    // needs 38 bytes: 18 before its list, 1 for the pair count and 19 for the Entry. Type 16 needs
    // 3: a two-byte text count and a one-byte list count.
    struct Case {
        std::uint8_t type;
        ByteVector smallest;
        Message expected;
    };
    const auto zeros = [](std::size_t count) { return ByteVector(count, 0); };
    // Type 10 cannot use plain zeros: two zero bytes would pick kind 0, which needs 41 more. Kind
    // 5 has no fields, so {0, 5} is complete.
    const Case cases[] = {
        {1, zeros(8), default_of<0>()},    {2, {}, default_of<1>()},
        {3, zeros(38), default_of<2>()},   {4, zeros(2), default_of<3>()},
        {5, zeros(3), default_of<4>()},    {6, zeros(1), default_of<5>()},
        {7, {}, default_of<6>()},          {8, {}, default_of<7>()},
        {9, zeros(23), default_of<8>()},   {10, {0, 5}, Type10{.field1 = 0, .body = Type10Kind5{}}},
        {11, zeros(5), default_of<10>()},  {12, zeros(3), default_of<11>()},
        {13, zeros(35), default_of<12>()}, {14, zeros(4), default_of<13>()},
        {15, {}, default_of<14>()},        {16, zeros(3), default_of<15>()},
        {17, zeros(6), default_of<16>()},  {18, zeros(9), default_of<17>()},
        {19, zeros(2), default_of<18>()},  {20, zeros(2), default_of<19>()},
    };
    for (const Case& c : cases) {
        const auto smallest = decode(frame(c.type, c.smallest));
        ASSERT_TRUE(smallest.has_value()) << int{c.type} << ": " << describe(smallest);
        EXPECT_EQ(type_of(*smallest), c.type);
        EXPECT_EQ(*smallest, c.expected) << int{c.type};

        ByteVector longer = c.smallest;
        longer.push_back(0);
        const auto more = decode(frame(c.type, longer));
        ASSERT_FALSE(more.has_value()) << int{c.type} << " with one byte more";
        EXPECT_EQ(more.error().detail, bad_frame_text);

        if (!c.smallest.empty()) {
            const ByteVector shorter(c.smallest.begin(), c.smallest.end() - 1);
            const auto less = decode(frame(c.type, shorter));
            ASSERT_FALSE(less.has_value()) << int{c.type} << " with one byte less";
            EXPECT_EQ(less.error().detail, bad_frame_text);
        }
    }
}

// The kind byte selects the layout of what follows and so its exact size. Kind 3, for instance, is
// a Vector of three f32 and one more f32: 12 + 4 = 16 bytes.
TEST(WireCatalogue, Type10KindsHaveTheirOwnSizes) {
    struct Case {
        std::uint8_t kind;
        std::size_t size;  // bytes after the kind byte
    };
    const Case cases[] = {{0, 41}, {1, 24}, {2, 17}, {3, 16}, {4, 24}, {5, 0}};
    for (const Case& c : cases) {
        ByteVector body{1, c.kind};
        body.resize(2 + c.size, 0);
        const auto exact = decode(frame(10, body));
        ASSERT_TRUE(exact.has_value()) << int{c.kind} << ": " << describe(exact);
        // The variant index must equal the kind number, so the order of the alternatives is tied
        // to the wire format.
        EXPECT_EQ(std::get<Type10>(*exact).body.index(), c.kind);
        body.push_back(0);
        EXPECT_FALSE(decode(frame(10, body)).has_value()) << int{c.kind} << " with one byte more";
        // The body is one byte over at this point, so dropping two leaves it one short. For kind 5
        // that removes the kind byte itself.
        body.resize(body.size() - 2);
        EXPECT_FALSE(decode(frame(10, body)).has_value()) << int{c.kind} << " with one byte less";
    }
    for (const std::uint8_t kind : {6, 255}) {
        ByteVector body{1, kind};
        // Leaves room for the largest kind, so a body that is too short cannot be the reason for
        // the refusal.
        body.resize(2 + 41, 0);
        const auto refused = decode(frame(10, body));
        ASSERT_FALSE(refused.has_value()) << int{kind};
        EXPECT_EQ(refused.error().detail, bad_frame_text);
    }
}

// A float is accepted only when it is finite and strictly between -1,000,000 and 1,000,000. The
// nextafter case is 999999.9375, the last float below the limit; the literal 999'999.9F is stored
// one step lower, as 999999.875.
TEST(WireFields, BoundedFloats) {
    struct Case {
        float value;
        bool accepted;
    };
    const float infinity = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {0.0F, true},
        {999'999.9F, true},
        {-999'999.9F, true},
        {std::numeric_limits<float>::denorm_min(), true},
        {1'000'000.0F, false},
        {-1'000'000.0F, false},
        {std::nextafter(1'000'000.0F, 0.0F), true},
        {std::numeric_limits<float>::quiet_NaN(), false},
        {-std::numeric_limits<float>::quiet_NaN(), false},
        {infinity, false},
        {-infinity, false},
    };
    for (const Case& c : cases) {
        // Type11's plain f32.
        ByteVector plain;
        append_f32(plain, c.value);
        plain.push_back(0);
        const auto single = decode(frame(11, plain));
        EXPECT_EQ(single.has_value(), c.accepted) << c.value;
        // A failed EXPECT does not end the test, so the result is checked again before it is read.
        // NaN is a refused case and never gets to this comparison, which it would fail even
        // against itself.
        if (c.accepted && single) {
            EXPECT_EQ(std::get<Type11>(*single).field1, c.value);
        }
        // Each component of Type9's Vector.
        for (int component = 0; component < 3; ++component) {
            ByteVector body{0};
            for (int i = 0; i < 3; ++i) {
                // The other two components hold an ordinary 1.5, so the outcome rests on the one
                // under test.
                append_f32(body, i == component ? c.value : 1.5F);
            }
            append_f32(body, 0);
            append_f32(body, 0);
            append(body, {0, 0});
            EXPECT_EQ(decode(frame(9, body)).has_value(), c.accepted) << c.value << " in component " << component;
        }
    }
}

// A Mark is four bytes: value in two, flags in one, extra in one. Value may be at most 4095 and
// flags at most 15, so a bit set above the low four is refused rather than ignored.
TEST(WireFields, MarkRangesAndFlags) {
    struct Case {
        std::uint16_t value;
        std::uint8_t flags;
        bool accepted;
        // Lowest bit first: 0b0101 gives true, false, true, false. Refused cases leave it empty,
        // as there is nothing decoded to compare.
        std::array<bool, 4> booleans;
    };
    const Case cases[] = {
        {0, 0, true, {false, false, false, false}},
        {4095, 15, true, {true, true, true, true}},
        {17, 0b0101, true, {true, false, true, false}},
        {17, 0b1000, true, {false, false, false, true}},
        {4096, 0, false, {}},
        {65535, 0, false, {}},
        {0, 16, false, {}},
        {0, 255, false, {}},
    };
    for (const Case& c : cases) {
        // Type18: Text(32), Text(64), u8, Mark.
        ByteVector body;
        append_text(body, "");
        append_text(body, "");
        body.push_back(3);
        append_u16(body, c.value);
        append(body, {c.flags, 42});
        const auto result = decode(frame(18, body));
        ASSERT_EQ(result.has_value(), c.accepted) << c.value << "/" << int{c.flags};
        if (c.accepted) {
            const Mark& mark = std::get<Type18>(*result).field4;
            EXPECT_EQ(mark.value, c.value);
            EXPECT_EQ(mark.flags, c.booleans);
            EXPECT_EQ(mark.extra, 42);
            // The writer packs the booleans back into the same byte.
            EXPECT_EQ(encode_message(*result), frame(18, body));
        } else {
            EXPECT_EQ(result.error().detail, bad_frame_text);
        }
    }
}

// The list in Type16 takes at most 64 entries. The refused cases still carry every entry they
// announce, and 255 × 19 bytes is far below the frame limit, so the count alone decides.
TEST(WireFields, ListCounts) {
    struct Case {
        std::uint8_t count;
        bool accepted;
    };
    for (const Case& c : {Case{0, true}, Case{64, true}, Case{65, false}, Case{255, false}}) {
        ByteVector body;
        append_text(body, "");
        body.push_back(c.count);
        for (int i = 0; i < c.count; ++i) {
            const ByteVector entry = zero_entry();
            body.insert(body.end(), entry.begin(), entry.end());
        }
        const auto result = decode(frame(16, body));
        ASSERT_EQ(result.has_value(), c.accepted) << int{c.count};
        if (c.accepted) {
            EXPECT_EQ(std::get<Type16>(*result).field2.size(), c.count);
        }
    }
    // A Type3 list may announce all 255 pairs; fewer pairs than announced is refused.
    for (const int present : {255, 254}) {
        ByteVector body(18, 0);  // u8, u64, f32, u8, u32
        body.push_back(255);
        for (int i = 0; i < present; ++i) {
            body.push_back(static_cast<std::uint8_t>(i));
            append_text(body, "x");
        }
        // With 254 pairs, a reader after the 255th takes the first three zero bytes of this Entry
        // as a number and an empty text. Only 16 bytes then remain where an Entry needs at least
        // 19.
        const ByteVector entry = zero_entry();
        body.insert(body.end(), entry.begin(), entry.end());
        const auto result = decode(frame(3, body));
        ASSERT_EQ(result.has_value(), present == 255) << present;
        if (result) {
            EXPECT_EQ(std::get<Type3>(*result).field6.size(), 255U);
        }
    }
}

TEST(WireFields, Bool8ReadsNonzeroAsTrueAndIsWrittenAsOne) {
    ByteVector body(18, 0);  // Type3 up to its list
    body.push_back(0);       // no pairs
    ByteVector entry = zero_entry();
    // Offset 10: field1 is four bytes, the two empty texts are two each, field4 and field5 one
    // each. 0x80 has its lowest bit clear, so a reader that tested only that bit would fail here.
    entry[4 + 2 + 2 + 1 + 1] = 0x80;  // the Entry's bool8
    body.insert(body.end(), entry.begin(), entry.end());
    const auto result = decode(frame(3, body));
    ASSERT_TRUE(result.has_value()) << describe(result);
    EXPECT_TRUE(std::get<Type3>(*result).field7.field6);
    // The same Entry with 1 in that place is what the writer must produce: decoding and encoding
    // again does not keep the byte that came in.
    entry[4 + 2 + 2 + 1 + 1] = 1;
    ByteVector normalised(18, 0);
    normalised.push_back(0);
    normalised.insert(normalised.end(), entry.begin(), entry.end());
    EXPECT_EQ(encode_message(*result), frame(3, normalised));
}

// The count repeats what the frame length already implies, and the two must agree: 4 of 5 leaves a
// byte over, 6 of 5 runs past the end. The largest case, with its count and type byte, makes a
// length of exactly 20480.
TEST(WireFields, SealedBlobCountMustMatchTheBytesLeft) {
    struct Case {
        std::uint16_t count;
        std::size_t present;
        bool accepted;
    };
    const Case cases[] = {{0, 0, true}, {5, 5, true}, {4, 5, false}, {6, 5, false}, {20477, 20477, true}};
    for (const Case& c : cases) {
        ByteVector body;
        append_u16(body, c.count);
        body.resize(2 + c.present, 0x5A);
        const auto result = decode(frame(sealed_blob_type, body));
        ASSERT_EQ(result.has_value(), c.accepted) << c.count << " of " << c.present;
        if (result) {
            EXPECT_EQ(std::get<SealedBlob>(*result).bytes, ByteVector(c.present, 0x5A));
        }
    }
}

// Invalid text is refused, not repaired: one bad sequence fails the whole frame. Type4's body is a
// single text, so no other field can cause the refusal.
TEST(WireText, ReaderRefusesInvalidUtf8AndCountsBeyondTheFrame) {
    const std::string_view invalid[] = {
        "\x80",              // a lone continuation byte
        "a\xC3",             // a character cut short
        "\xC0\x80",          // overlong NUL
        "\xE0\x80\xAF",      // overlong '/'
        "\xED\xA0\x80",      // a surrogate
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "\xFF",              // never a lead byte
    };
    for (const std::string_view bytes : invalid) {
        ByteVector body;
        append_text(body, bytes);
        const auto result = decode(frame(4, body));
        ASSERT_FALSE(result.has_value()) << testing::PrintToString(bytes);
        EXPECT_EQ(result.error().detail, bad_frame_text);
    }
    // A count that runs past the end of the frame.
    ByteVector body;
    append_u16(body, 4);
    append(body, {'a', 'b', 'c'});
    EXPECT_FALSE(decode(frame(4, body)).has_value());
    // Valid multi-byte characters of every length.
    ByteVector valid;
    append_text(valid, "a\u00E9\u20AC\U0001F600");
    const auto result = decode(frame(4, valid));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(std::get<Type4>(*result).field1, "a\u00E9\u20AC\U0001F600");
}

// Text over the character cap is shortened, not refused. Type4 keeps 200 characters, so the 600
// bytes sent here become 400; a cap of 200 bytes would have kept only 100 letters.
TEST(WireText, ReaderCapsByCharacters) {
    std::string letters;
    for (int i = 0; i < 300; ++i) {
        letters += "я";  // two bytes each
    }
    std::string first_200;
    for (int i = 0; i < 200; ++i) {
        first_200 += "я";
    }
    ByteVector body;
    append_text(body, letters);
    const auto result = decode(frame(4, body));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(std::get<Type4>(*result).field1, first_200);

    // Type5's Text(16) keeps sixteen characters of the cleaned text.
    ByteVector short_body{1};
    // The tab and \x01 are removed before the cap applies, then sixteen of the twenty remaining
    // characters are kept. The literal is split because \x takes in every hex digit that follows,
    // and the letters a to f would count.
    append_text(short_body,
                "\t0123456789\x01"
                "abcdefghij");
    const auto capped = decode(frame(5, short_body));
    ASSERT_TRUE(capped.has_value());
    EXPECT_EQ(std::get<Type5>(*capped).field2, "0123456789abcdef");
}

// The order of steps matters: unwanted characters are removed, the rest is cut to the cap, then
// both ends are trimmed. With cap 4, three spaces and abc become three spaces and a, then just a.
// Trimming before the cut would give abc, so a result can be shorter than the cap although more
// text was there.
TEST(WireText, CleanText) {
    struct Case {
        std::string_view input;
        std::size_t cap;
        std::string_view expected;
    };
    const Case cases[] = {
        {"plain", 10, "plain"},
        {"", 10, ""},
        {"  \t\x01 \r\n ", 10, ""},  // only spaces and controls
        {"a\tb\nc", 10, "abc"},      // tab and line feed removed, not kept
        {"a\x7F"
         "b\u0085c\u009Fd",
         10, "abcd"},                                          // DEL and C1 controls
        {"\u200Bz\u200Cw\u200Fj\u202As\u202Eo", 10, "zwjso"},  // zero-width and bidi marks
        {"\u2066ab\u2069", 10, "\u2066ab\u2069"},              // isolates are outside the ranges
        {"a\x01"
         "b\x02"
         "cdef",
         3, "abc"},                                              // cap counts what remains
        {"ab cd", 3, "ab"},                                      // cut first, then trimmed
        {"   abc", 4, "a"},                                      // leading spaces count towards the cap
        {"a  b", 10, "a  b"},                                    // inner spaces kept
        {"\u3000\u00A0\u2028abc\u2029\u205F\u1680", 20, "abc"},  // Unicode White_Space trimmed
        {"\u202F"
         "a\u00A0b\u200A",
         10, "a\u00A0b"},                                          // inner no-break space kept
        {"\u00E9\u20AC\U0001F600x", 3, "\u00E9\u20AC\U0001F600"},  // characters, not bytes
        {"abc", 0, ""},
        {"a\xFF"
         "b",
         10, "ab"},  // stray invalid byte dropped
    };
    for (const Case& c : cases) {
        EXPECT_EQ(clean_text(c.input, c.cap), c.expected) << testing::PrintToString(c.input) << " cap " << c.cap;
    }
}

// The writer's limit is in bytes, and a character that would cross it is left out whole. After 397
// letters a four-byte character would end at 401 bytes, so 397 are written; after 396 it ends at
// exactly 400 and stays.
TEST(WireText, WriterCutsAt400BytesOnACharacterBoundary) {
    struct Case {
        std::string text;
        std::size_t written;  // bytes after cutting
    };
    const Case cases[] = {
        {std::string(400, 'a'), 400},
        {std::string(401, 'a'), 400},
        {std::string(399, 'a') + "я", 399},           // 'я' would take bytes 399 and 400
        {std::string(398, 'a') + "€", 398},           // '€' would take bytes 398 to 400
        {std::string(397, 'a') + "€", 400},           // '€' ends at byte 399: kept whole
        {std::string(397, 'a') + "\U0001F600", 397},  // a four-byte character straddling 400
        {std::string(396, 'a') + "\U0001F600", 400},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cut_text(c.text, max_text_bytes), std::string_view(c.text).substr(0, c.written));
        // In a frame: Type19's only field is the text; count then bytes.
        const auto bytes = encode_message(Type19{.field1 = c.text});
        ASSERT_EQ(bytes.size(), 2 + 1 + 2 + c.written) << c.text.size();
        // The count must be that of the cut text; announcing the full size would send the reader
        // past the end of the frame.
        EXPECT_EQ(bytes[3] | (bytes[4] << 8), static_cast<int>(c.written));
        EXPECT_EQ(std::string(bytes.begin() + 5, bytes.end()), c.text.substr(0, c.written));
    }
}

TEST(WireWriter, FileRequestFrame) {
    // The launcher's release request, byte for byte.
    const auto bytes = encode_message(FileRequest{.name = "@latest", .token = "abcdefghijkl"});
    // 24 is the type byte, 2 + 7 for the name and 2 + 12 for the token.
    ByteVector expected{24, 0, file_request_type};
    append_text(expected, "@latest");
    append_text(expected, "abcdefghijkl");
    EXPECT_EQ(bytes, expected);
}

TEST(WireWriter, SealedBlobPayloadIsCutTo20477Bytes) {
    ByteVector payload(30'000);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        // The values repeat only every 256 bytes, so keeping the last 20477 bytes instead of the
        // first would not match.
        payload[i] = static_cast<std::uint8_t>(i * 7);
    }
    const auto bytes = encode_message(SealedBlob{payload});
    // The payload is cut, not refused: 20477 bytes, their two-byte count and the type byte fill
    // the limit of 20480, and the length field adds two.
    ASSERT_EQ(bytes.size(), 20482U);
    EXPECT_EQ(bytes[0] | (bytes[1] << 8), 20480);
    EXPECT_EQ(bytes[3] | (bytes[4] << 8), 20477);
    const auto decoded = decode(bytes);
    ASSERT_TRUE(decoded.has_value()) << describe(decoded);
    EXPECT_EQ(std::get<SealedBlob>(*decoded).bytes, ByteVector(payload.begin(), payload.begin() + 20477));
}

// A list that is too long loses its tail, and the count written is the number kept. A count taken
// before the cut would announce more entries than follow, and the reader would refuse the frame.
TEST(WireWriter, ListsAreCutWithTheirCountFirst) {
    Type16 table{.field1 = "таблица", .field2 = {}};
    for (std::uint32_t i = 0; i < 70; ++i) {
        table.field2.push_back(sample_entry(i));
    }
    const auto bytes = encode_message(table);
    const std::size_t count_offset = 2 + 1 + 2 + std::string_view("таблица").size();
    EXPECT_EQ(bytes[count_offset], 64);
    const auto decoded = decode(bytes);
    ASSERT_TRUE(decoded.has_value()) << describe(decoded);
    const auto& entries = std::get<Type16>(*decoded).field2;
    EXPECT_EQ(entries, std::vector<Entry>(table.field2.begin(), table.field2.begin() + 64));

    Type3 pairs{};
    for (int i = 0; i < 300; ++i) {
        // field1 wraps to 0 at i = 256, but only pairs 0 to 254 are kept, where the numbers still
        // differ.
        pairs.field6.push_back({.field1 = static_cast<std::uint8_t>(i), .field2 = "p"});
    }
    const auto pair_bytes = encode_message(pairs);
    // The 18 bytes after the type are Type3's fields ahead of its list; 255 is the most a one-byte
    // count can hold.
    EXPECT_EQ(pair_bytes[2 + 1 + 18], 255);
    const auto decoded_pairs = decode(pair_bytes);
    ASSERT_TRUE(decoded_pairs.has_value()) << describe(decoded_pairs);
    EXPECT_EQ(std::get<Type3>(*decoded_pairs).field6,
              std::vector<Type3::Pair>(pairs.field6.begin(), pairs.field6.begin() + 255));
}

// A frame over 20480 bytes gets length 0, which every reader refuses, and
// send_message writes nothing of it.
TEST(WireWriter, OverlongFrameIsNeverSent) {
    const std::string long_text(400, 'x');
    // The texts and the list are each within their own limit; their sum is too large. It comes to
    // about 27,700 bytes, which the length field could hold, so the 20480 limit itself must catch
    // it.
    Type16 full{.field1 = long_text, .field2 = {}};
    for (std::uint32_t i = 0; i < 64; ++i) {
        Entry entry = sample_entry(i);
        entry.field2 = long_text;  // 64 × ~420 bytes: over 20480
        full.field2.push_back(entry);
    }
    Type3 huge{};  // 255 × 403 bytes: over what the length field can hold
    huge.field6.assign(255, Type3::Pair{.field1 = 1, .field2 = long_text});
    // Just at the limit: 20477 payload bytes make a frame of exactly 20480.
    const SealedBlob at_limit{ByteVector(max_sealed_payload, 1)};

    struct Case {
        Message message;
        bool fits;
    };
    const Case cases[] = {{full, false}, {huge, false}, {at_limit, true}};
    for (const Case& c : cases) {
        const auto bytes = encode_message(c.message);
        const std::size_t length = bytes[0] | (bytes[1] << 8);
        // encode_message returns bytes even when the message does not fit, and marks them with
        // length 0. Code that writes those bytes itself has to look at the length; send_message
        // returns an error instead.
        EXPECT_EQ(length, c.fits ? bytes.size() - 2 : 0) << type_of(c.message);
        MemoryStream stream;
        const auto sent = send_message(stream, c.message);
        EXPECT_EQ(sent.has_value(), c.fits) << type_of(c.message);
        if (c.fits) {
            EXPECT_EQ(stream.output, bytes);
        } else {
            EXPECT_EQ(sent.error(), frame_too_long_text);
            EXPECT_TRUE(stream.output.empty());
            EXPECT_EQ(decode(bytes).error().detail, bad_length_text);
        }
    }
}

// Decoding must give back an equal message, so the samples have to pass the reader unchanged:
// clean text within the caps, and floats inside the bound. A text over its cap would be cut on the
// way and fail the comparison.
TEST(WireRoundTrip, EveryTypeWithEveryFieldSet) {
    const Vector v{.x = -999'999.9F, .y = 0.5F, .z = 123.25F};
    const Message messages[] = {
        Type1{.field1 = 65535, .field2 = "короткий", .field3 = "средний текст", .field4 = "ещё один"},
        Type2{},
        Type3{.field1 = 1,
              .field2 = 0xFFFFFFFFFFFFFFFF,
              .field3 = -0.25F,
              .field4 = 200,
              .field5 = 0xDEADBEEF,
              .field6 = {{.field1 = 1, .field2 = "один"}, {.field1 = 2, .field2 = "два"}},
              .field7 = sample_entry(3)},
        Type4{.field1 = "Сервер перезапустится через 5 минут"},
        Type5{.field1 = 9, .field2 = "ник"},
        Type6{.field1 = 255},
        Type7{},
        Type8{},
        Type9{.field1 = 3, .field2 = v, .field3 = 1.0F, .field4 = -2.0F, .field5 = 4, .field6 = 5},
        Type10{.field1 = 1, .body = Type10Kind0{.field1 = 2, .field2 = v, .field3 = v, .field4 = v, .field5 = 7}},
        Type10{.field1 = 2, .body = Type10Kind1{.field1 = v, .field2 = {}}},
        Type10{.field1 = 3, .body = Type10Kind2{.field1 = 4, .field2 = v, .field3 = 99}},
        Type10{.field1 = 4, .body = Type10Kind3{.field1 = v, .field2 = 0.125F}},
        Type10{.field1 = 5, .body = Type10Kind4{.field1 = {}, .field2 = v}},
        Type10{.field1 = 6, .body = Type10Kind5{}},
        Type11{.field1 = 42.0F, .field2 = 1},
        Type12{.field1 = 8, .field2 = "сообщение в чат"},
        Type13{.field1 = 1,
               .field2 = 2,
               .field3 = 3,
               .field4 = 4,
               .field5 = v,
               .field6 = 5,
               .field7 = 6,
               .field8 = 7,
               .field9 = 8},
        FileRequest{.name = "@TALUS.exe", .token = "abcdefghijkl"},
        Type15{},
        Type16{.field1 = "итоги", .field2 = {sample_entry(1), sample_entry(2)}},
        Type17{.field1 = 123456, .field2 = "причина"},
        Type18{.field1 = "имя",
               .field2 = "описание",
               .field3 = 77,
               .field4 = Mark{.value = 1, .flags = {false, true, false, false}, .extra = 255}},
        Type19{.field1 = "прощай"},
        SealedBlob{ByteVector{0, 1, 2, 254, 255}},
    };
    for (const Message& message : messages) {
        const auto bytes = encode_message(message);
        MemoryStream stream;
        ASSERT_TRUE(send_message(stream, message).has_value());
        EXPECT_EQ(stream.output, bytes);
        const auto decoded = decode(bytes);
        ASSERT_TRUE(decoded.has_value()) << type_of(message) << ": " << describe(decoded);
        EXPECT_EQ(*decoded, message) << type_of(message);
    }
}

// Type2 has no body, so the one byte here is left over. A bad_frame refusal still takes the whole
// frame from the stream, which lets the next message be read; after bad_length the body stays
// unread.
TEST(WireStream, FramesFollowOneAnotherAndARefusedFrameIsConsumed) {
    ByteVector bytes = frame(2, {0});  // refused: a byte left over
    const auto good = encode_message(Type6{.field1 = 7});
    bytes.insert(bytes.end(), good.begin(), good.end());
    MemoryStream stream(bytes);
    const auto first = receive_message(stream);
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error().failure, ReceiveFailure::bad_frame);
    EXPECT_EQ(first.error().detail, bad_frame_text);
    const auto second = receive_message(stream);
    ASSERT_TRUE(second.has_value()) << describe(second);
    EXPECT_EQ(*second, Message(Type6{.field1 = 7}));
    EXPECT_EQ(stream.unread(), 0U);
}

TEST(WireStream, TransportErrorsArePassedOn) {
    const auto whole = encode_message(FileRequest{.name = "@latest", .token = "abcdefghijkl"});
    // The cuts fall before the length, inside it, right after it, and one byte before the end.
    // Even with 25 of 26 bytes present, the reader reports a stream failure and not a bad frame.
    for (const std::size_t kept : {std::size_t{0}, std::size_t{1}, std::size_t{2}, whole.size() - 1}) {
        const ByteVector cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(kept));
        const auto result = decode(cut);
        ASSERT_FALSE(result.has_value()) << kept;
        EXPECT_EQ(result.error().failure, ReceiveFailure::stream) << kept;
        EXPECT_EQ(result.error().detail, talus::platform::unexpected_end_text) << kept;
    }

    // Fails in both directions with fixed texts. The assertions below expect the same texts, so
    // receive_message and send_message must hand on the stream's error without rewording it or
    // adding to it.
    struct RefusingStream final : talus::platform::ByteStream {
        std::expected<void, std::string> read_exact(std::span<std::uint8_t>) override {
            return std::unexpected("Resource temporarily unavailable (os error 11)");
        }
        std::expected<void, std::string> write_all(std::span<const std::uint8_t>) override {
            return std::unexpected("Broken pipe (os error 32)");
        }
    } refusing;
    EXPECT_EQ(receive_message(refusing).error().detail, "Resource temporarily unavailable (os error 11)");
    EXPECT_EQ(send_message(refusing, Type2{}).error(), "Broken pipe (os error 32)");
}
