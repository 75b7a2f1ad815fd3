#pragma once

// The message catalogue: every body layout, fields in wire order. The frame
// around a body (length, type byte) is message.cpp's business.

#include <tuple>

#include "server/src/wire/layout.hpp"

namespace talus::wire::layout {

// u32, Text(32), Text(16), u8, u8, bool8, Mark, u32: at least 19 bytes.
template <>
struct Layout<Entry> {
    static constexpr auto fields =
        std::tuple{field(&Entry::field1), text(&Entry::field2, 32), text(&Entry::field3, 16), field(&Entry::field4),
                   field(&Entry::field5), field(&Entry::field6),    field(&Entry::field7),    field(&Entry::field8)};
};

// 1: u16, Text(16), Text(64), Text(64); at least 8 bytes.
template <>
struct Layout<Type1> {
    static constexpr auto fields =
        std::tuple{field(&Type1::field1), text(&Type1::field2, 16), text(&Type1::field3, 64), text(&Type1::field4, 64)};
};

// 2: empty.
template <>
struct Layout<Type2> {
    static constexpr auto fields = std::tuple{};
};

// 3: u8, u64, f32, u8, u32, count u8 and that many (u8, Text(16)), Entry; at least 38 bytes.
template <>
struct Layout<Type3::Pair> {
    static constexpr auto fields = std::tuple{field(&Type3::Pair::field1), text(&Type3::Pair::field2, 16)};
};
template <>
struct Layout<Type3> {
    static constexpr auto fields =
        std::tuple{field(&Type3::field1), field(&Type3::field2), field(&Type3::field3),
                   field(&Type3::field4), field(&Type3::field5), list(&Type3::field6, max_type3_pairs),
                   field(&Type3::field7)};
};

// 4: Text(200).
template <>
struct Layout<Type4> {
    static constexpr auto fields = std::tuple{text(&Type4::field1, 200)};
};

// 5: u8, Text(16).
template <>
struct Layout<Type5> {
    static constexpr auto fields = std::tuple{field(&Type5::field1), text(&Type5::field2, 16)};
};

// 6: u8.
template <>
struct Layout<Type6> {
    static constexpr auto fields = std::tuple{field(&Type6::field1)};
};

// 7 and 8: empty.
template <>
struct Layout<Type7> {
    static constexpr auto fields = std::tuple{};
};
template <>
struct Layout<Type8> {
    static constexpr auto fields = std::tuple{};
};

// 9: u8, Vector, f32, f32, u8, u8; 23 bytes.
template <>
struct Layout<Type9> {
    static constexpr auto fields = std::tuple{field(&Type9::field1), field(&Type9::field2), field(&Type9::field3),
                                              field(&Type9::field4), field(&Type9::field5), field(&Type9::field6)};
};

// 10: u8, kind u8 (0 … 5), the kind's fields.
template <>
struct Layout<Type10Kind0> {  // u8, Vector, Vector, Vector, u32: 41 bytes
    static constexpr auto fields =
        std::tuple{field(&Type10Kind0::field1), field(&Type10Kind0::field2), field(&Type10Kind0::field3),
                   field(&Type10Kind0::field4), field(&Type10Kind0::field5)};
};
template <>
struct Layout<Type10Kind1> {  // Vector, Vector: 24 bytes
    static constexpr auto fields = std::tuple{field(&Type10Kind1::field1), field(&Type10Kind1::field2)};
};
template <>
struct Layout<Type10Kind2> {  // u8, Vector, u32: 17 bytes
    static constexpr auto fields =
        std::tuple{field(&Type10Kind2::field1), field(&Type10Kind2::field2), field(&Type10Kind2::field3)};
};
template <>
struct Layout<Type10Kind3> {  // Vector, f32: 16 bytes
    static constexpr auto fields = std::tuple{field(&Type10Kind3::field1), field(&Type10Kind3::field2)};
};
template <>
struct Layout<Type10Kind4> {  // Vector, Vector: 24 bytes
    static constexpr auto fields = std::tuple{field(&Type10Kind4::field1), field(&Type10Kind4::field2)};
};
template <>
struct Layout<Type10Kind5> {  // empty
    static constexpr auto fields = std::tuple{};
};
template <>
struct Layout<Type10> {
    static constexpr auto fields = std::tuple{field(&Type10::field1), field(&Type10::body)};
};

// 11: f32, u8; 5 bytes.
template <>
struct Layout<Type11> {
    static constexpr auto fields = std::tuple{field(&Type11::field1), field(&Type11::field2)};
};

// 12: u8, Text(120).
template <>
struct Layout<Type12> {
    static constexpr auto fields = std::tuple{field(&Type12::field1), text(&Type12::field2, 120)};
};

// 13: u8, u8, u32, u8, Vector, f32, f32, f32, f32; 35 bytes.
template <>
struct Layout<Type13> {
    static constexpr auto fields = std::tuple{field(&Type13::field1), field(&Type13::field2), field(&Type13::field3),
                                              field(&Type13::field4), field(&Type13::field5), field(&Type13::field6),
                                              field(&Type13::field7), field(&Type13::field8), field(&Type13::field9)};
};

// 14: Text(200) name, Text(64) token.
template <>
struct Layout<FileRequest> {
    static constexpr auto fields = std::tuple{text(&FileRequest::name, 200), text(&FileRequest::token, 64)};
};

// 15: empty.
template <>
struct Layout<Type15> {
    static constexpr auto fields = std::tuple{};
};

// 16: Text(16), count u8 (0 … 64), that many Entry.
template <>
struct Layout<Type16> {
    static constexpr auto fields = std::tuple{text(&Type16::field1, 16), list(&Type16::field2, max_type16_entries)};
};

// 17: u32, Text(64).
template <>
struct Layout<Type17> {
    static constexpr auto fields = std::tuple{field(&Type17::field1), text(&Type17::field2, 64)};
};

// 18: Text(32), Text(64), u8, Mark.
template <>
struct Layout<Type18> {
    static constexpr auto fields = std::tuple{text(&Type18::field1, 32), text(&Type18::field2, 64),
                                              field(&Type18::field3), field(&Type18::field4)};
};

// 19: Text(200).
template <>
struct Layout<Type19> {
    static constexpr auto fields = std::tuple{text(&Type19::field1, 200)};
};

// 20: Bytes, cut by the writer to 20477.
template <>
struct Layout<SealedBlob> {
    static constexpr auto fields = std::tuple{bytes(&SealedBlob::bytes, max_sealed_payload)};
};

}  // namespace talus::wire::layout
