// Turns YAML and TOML documents into one JSON text, so that every configuration format is read
// by the same JSON decoder and field tables.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace ardvel::settings {

// kMaxJsonText bounds the JSON text made from a document: YAML aliases can repeat a subtree
// many times over, so a small file could otherwise expand without limit.
inline constexpr std::size_t kMaxJsonText = 64u << 20;

// YamlToJson reads the first YAML document with the YAML 1.1 rules for plain scalars: the
// words y/yes/true/on are true and n/no/false/off false (also capitalised or in capitals),
// ~/null/Null/NULL and nothing at all are null, numbers (also 0x.., 0o.., 0b.., 0.. octal,
// with '_' separators) stay numbers. Quoted scalars stay texts. Keys become texts (a number
// key its decimal text); null and empty values become the empty text.
Result<std::string> YamlToJson(std::string_view text);

// TomlToJson writes a TOML document as JSON: tables become objects, arrays lists, and texts,
// numbers and booleans keep their kind; dates and times become texts in their TOML form.
Result<std::string> TomlToJson(std::string_view text);

// FormatJsonNumber writes a finite double as the shortest text that reads back the same,
// in plain decimals unless its magnitude is below 1e-6 or at least 1e21.
std::string FormatJsonNumber(double v);

}  // namespace ardvel::settings
