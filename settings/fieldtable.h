// The field table: each settings record declares its keys once (key, type, default, optional,
// allowed values, range, inherit, nested record), and one generic loader walks the tables.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace ardvel::settings {

enum class FieldType { Text, Int, Uint32, Real, Bool, Duration, TextList, RecordList, TextMap, Record };

struct RecordTable;

// RecordOf returns the table of a settings record type; each record defines its own.
template <class R>
const RecordTable& RecordOf();

namespace detail {

template <auto M>
struct MemberTraits;
template <class C, class T, T C::*M>
struct MemberTraits<M> {
    using Class = C;
    using Type = T;
};

}  // namespace detail

// Field describes one key of a record. Texts are views of literals: tables live for the
// whole process.
struct Field {
    std::string_view Key;
    FieldType Type = FieldType::Text;
    void* (*Member)(void* record) = nullptr;  // the member inside a record of the table's type
    std::string_view DefaultJson;             // the default as a JSON literal; empty: none
    bool IsOptional = false;
    bool Inherits = false;
    std::vector<std::string_view> Allowed;  // allowed values; empty: any
    bool HasRange = false;
    std::int64_t Min = 0;  // the range is Min <= v < Max
    std::int64_t Max = 0;
    const RecordTable& (*Nested)() = nullptr;      // Record and RecordList: the element's table
    void* (*Append)(void* list) = nullptr;         // RecordList: appends an element, returns it
    bool* (*PresentFlag)(void* record) = nullptr;  // set when an optional record is written

    // Builders, so that a table line reads F<&R::Port>("Port").Default("8888").
    Field&& Default(std::string_view json) && {
        DefaultJson = json;
        return std::move(*this);
    }
    Field&& Optional() && {
        IsOptional = true;
        return std::move(*this);
    }
    Field&& Inherit() && {
        Inherits = true;
        IsOptional = true;
        return std::move(*this);
    }
    Field&& Options(std::initializer_list<std::string_view> values) && {
        Allowed = values;
        return std::move(*this);
    }
    Field&& Range(std::int64_t min, std::int64_t maxExclusive) && {
        HasRange = true;
        Min = min;
        Max = maxExclusive;
        return std::move(*this);
    }
    // Present names the bool member that records whether this optional record was written.
    template <auto Flag>
    Field&& Present() && {
        using C = typename detail::MemberTraits<Flag>::Class;
        PresentFlag = [](void* r) -> bool* { return &(static_cast<C*>(r)->*Flag); };
        return std::move(*this);
    }
};

struct RecordTable {
    std::vector<Field> Fields;
};

namespace detail {

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {
    using Element = T;
};

template <class T>
constexpr FieldType TypeOf() {
    if constexpr (std::is_same_v<T, std::string>)
        return FieldType::Text;
    else if constexpr (std::is_same_v<T, std::int64_t>)
        return FieldType::Int;
    else if constexpr (std::is_same_v<T, std::uint32_t>)
        return FieldType::Uint32;
    else if constexpr (std::is_same_v<T, double>)
        return FieldType::Real;
    else if constexpr (std::is_same_v<T, bool>)
        return FieldType::Bool;
    else if constexpr (std::is_same_v<T, std::chrono::nanoseconds>)
        return FieldType::Duration;
    else if constexpr (std::is_same_v<T, std::vector<std::string>>)
        return FieldType::TextList;
    else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>)
        return FieldType::TextMap;
    else if constexpr (IsVector<T>::value)
        return FieldType::RecordList;
    else {
        static_assert(std::is_class_v<T>, "unsupported settings type");
        return FieldType::Record;
    }
}

}  // namespace detail

// F declares the field of member M under key; its type follows from the member's type.
template <auto M>
Field F(std::string_view key) {
    using C = typename detail::MemberTraits<M>::Class;
    using T = typename detail::MemberTraits<M>::Type;
    Field f;
    f.Key = key;
    f.Type = detail::TypeOf<T>();
    f.Member = [](void* r) -> void* { return &(static_cast<C*>(r)->*M); };
    if constexpr (detail::TypeOf<T>() == FieldType::Record) {
        f.Nested = &RecordOf<T>;
    } else if constexpr (detail::TypeOf<T>() == FieldType::RecordList) {
        using E = typename detail::IsVector<T>::Element;
        f.Nested = &RecordOf<E>;
        f.Append = [](void* list) -> void* { return &static_cast<std::vector<E>*>(list)->emplace_back(); };
    }
    return f;
}

// CheckKeys tests a table for keys that clash without regard to case on one level.
Result<void> CheckKeys(const RecordTable& table);

// FillRecord fills record (of the table's type, holding zero values) from a decoded object.
Result<void> FillRecord(const RecordTable& table, const json::Value& object, void* record);

}  // namespace ardvel::settings
