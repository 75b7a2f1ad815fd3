#pragma once

// How a body layout is described and walked. A layout is a tuple of fields in
// wire order (catalogue.hpp holds them all); read_value and write_value walk it
// with the strict Cursor and the Writer, so that all twenty messages share one
// reader and one writer.
//
// A field's kind follows from its member's type (u8, u16, u32, u64, bool8,
// bounded f32, Vector, Mark, a struct with its own layout, a variant written as
// its index byte and the alternative's layout), except for the three kinds that
// carry a limit: Text (character cap), Bytes (writer's cut) and lists (u8
// count, the reader's maximum and the writer's cut).

#include <algorithm>
#include <cstddef>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "server/src/wire/cursor.hpp"
#include "server/src/wire/writer.hpp"

namespace talus::wire::layout {

struct ByType {};
struct TextKind {
    std::size_t max_characters;
};
struct BytesKind {
    std::size_t max_bytes;
};
struct ListKind {
    std::size_t max_items;
};

template <class Owner, class Member, class Kind>
struct Field {
    Member Owner::* member;
    Kind kind;
};

template <class Owner, class Member>
constexpr Field<Owner, Member, ByType> field(Member Owner::* member) {
    return {member, {}};
}
template <class Owner>
constexpr Field<Owner, Text, TextKind> text(Text Owner::* member, std::size_t max_characters) {
    return {member, {max_characters}};
}
template <class Owner>
constexpr Field<Owner, Bytes, BytesKind> bytes(Bytes Owner::* member, std::size_t max_bytes) {
    return {member, {max_bytes}};
}
template <class Owner, class Item>
constexpr Field<Owner, std::vector<Item>, ListKind> list(std::vector<Item> Owner::* member, std::size_t max_items) {
    return {member, {max_items}};
}

// Specialised for every struct of the catalogue with `static constexpr auto
// fields = std::tuple{...}`.
template <class T>
struct Layout;

template <class T>
concept Described = requires { Layout<T>::fields; };

// Reading: false refuses the frame; what was read so far is then discarded.

template <class T>
bool assign(std::optional<T> value, T& out) {
    if (!value) {
        return false;
    }
    out = std::move(*value);
    return true;
}

inline bool read_value(Cursor& cursor, std::uint8_t& out) { return assign(cursor.read_u8(), out); }
inline bool read_value(Cursor& cursor, std::uint16_t& out) { return assign(cursor.read_u16(), out); }
inline bool read_value(Cursor& cursor, std::uint32_t& out) { return assign(cursor.read_u32(), out); }
inline bool read_value(Cursor& cursor, std::uint64_t& out) { return assign(cursor.read_u64(), out); }
inline bool read_value(Cursor& cursor, bool& out) { return assign(cursor.read_bool8(), out); }
inline bool read_value(Cursor& cursor, float& out) { return assign(cursor.read_bounded_f32(), out); }
inline bool read_value(Cursor& cursor, Vector& out) { return assign(cursor.read_vector(), out); }
inline bool read_value(Cursor& cursor, Mark& out) { return assign(cursor.read_mark(), out); }
template <Described T>
bool read_value(Cursor& cursor, T& out);
template <class... Alternatives>
bool read_value(Cursor& cursor, std::variant<Alternatives...>& out);

// Decodes alternative `index` of a variant into `out`; an index out of range fails.
template <class Variant>
bool read_alternative(Cursor& cursor, Variant& out, std::size_t index) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return ((index == I && read_value(cursor, out.template emplace<I>())) || ...);
    }(std::make_index_sequence<std::variant_size_v<Variant>>{});
}

template <class Owner, class Member>
bool read_field(Cursor& cursor, Owner& owner, const Field<Owner, Member, ByType>& field) {
    return read_value(cursor, owner.*field.member);
}
template <class Owner>
bool read_field(Cursor& cursor, Owner& owner, const Field<Owner, Text, TextKind>& field) {
    return assign(cursor.read_text(field.kind.max_characters), owner.*field.member);
}
template <class Owner>
bool read_field(Cursor& cursor, Owner& owner, const Field<Owner, Bytes, BytesKind>& field) {
    // The frame's own length keeps the count within the writer's cut.
    return assign(cursor.read_bytes(), owner.*field.member);
}
template <class Owner, class Item>
bool read_field(Cursor& cursor, Owner& owner, const Field<Owner, std::vector<Item>, ListKind>& field) {
    const auto count = cursor.read_u8();
    if (!count || *count > field.kind.max_items) {
        return false;
    }
    auto& items = owner.*field.member;
    items.resize(*count);
    return std::ranges::all_of(items, [&](Item& item) { return read_value(cursor, item); });
}

template <Described T>
bool read_value(Cursor& cursor, T& out) {
    return std::apply([&](const auto&... fields) { return (read_field(cursor, out, fields) && ...); },
                      Layout<T>::fields);
}

template <class... Alternatives>
bool read_value(Cursor& cursor, std::variant<Alternatives...>& out) {
    const auto index = cursor.read_u8();
    return index && read_alternative(cursor, out, *index);
}

// Writing: never fails; the cuts keep every count within its field.

inline void write_value(Writer& writer, std::uint8_t value) { writer.write_u8(value); }
inline void write_value(Writer& writer, std::uint16_t value) { writer.write_u16(value); }
inline void write_value(Writer& writer, std::uint32_t value) { writer.write_u32(value); }
inline void write_value(Writer& writer, std::uint64_t value) { writer.write_u64(value); }
inline void write_value(Writer& writer, bool value) { writer.write_bool8(value); }
inline void write_value(Writer& writer, float value) { writer.write_f32(value); }
inline void write_value(Writer& writer, const Vector& value) { writer.write_vector(value); }
inline void write_value(Writer& writer, const Mark& value) { writer.write_mark(value); }
template <Described T>
void write_value(Writer& writer, const T& value);
template <class... Alternatives>
void write_value(Writer& writer, const std::variant<Alternatives...>& value);

template <class Owner, class Member>
void write_field(Writer& writer, const Owner& owner, const Field<Owner, Member, ByType>& field) {
    write_value(writer, owner.*field.member);
}
template <class Owner>
void write_field(Writer& writer, const Owner& owner, const Field<Owner, Text, TextKind>& field) {
    writer.write_text(owner.*field.member);
}
template <class Owner>
void write_field(Writer& writer, const Owner& owner, const Field<Owner, Bytes, BytesKind>& field) {
    writer.write_bytes(owner.*field.member, field.kind.max_bytes);
}
template <class Owner, class Item>
void write_field(Writer& writer, const Owner& owner, const Field<Owner, std::vector<Item>, ListKind>& field) {
    const auto& items = owner.*field.member;
    const std::size_t count = std::min(items.size(), field.kind.max_items);
    writer.write_u8(static_cast<std::uint8_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        write_value(writer, items[i]);
    }
}

template <Described T>
void write_value(Writer& writer, const T& value) {
    std::apply([&](const auto&... fields) { (write_field(writer, value, fields), ...); }, Layout<T>::fields);
}

template <class... Alternatives>
void write_value(Writer& writer, const std::variant<Alternatives...>& value) {
    writer.write_u8(static_cast<std::uint8_t>(value.index()));
    std::visit([&](const auto& alternative) { write_value(writer, alternative); }, value);
}

}  // namespace talus::wire::layout
