// The record encoder: one record in the JSON or the plain encoding, keys renamed by FieldKeys.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "logging/logger.h"
#include "logging/timeformat.h"

namespace ardvel::logging {

// Keys holds the key of each fixed field, the built-in ones unless FieldKeys renamed them.
struct Keys {
    std::string Caller = "caller";
    std::string Content = "content";
    std::string Duration = "duration";
    std::string Level = "level";
    std::string Span = "span";
    std::string Timestamp = "@timestamp";
    std::string Trace = "trace";
    std::string Truncated = "truncated";

    static Keys From(const FieldKeys& renamed);
};

struct EncodeSettings {
    Keys Key;
    TimeFormat Time{kDefaultTimeFormat};
    bool Plain = false;
    bool Color = false;            // colour the level of plain records
    std::uint32_t MaxContent = 0;  // bytes; 0 means no limit
};

// Record is one record ready to be encoded; it borrows every text it points to.
struct Record {
    Kind What = Kind::Info;
    std::string_view Content;
    TimePoint Time;
    const SourceLocation* Where = nullptr;  // the caller field, when set
    const std::vector<Field>* Own = nullptr;      // the request logger's fields
    bool HasDuration = false;
    std::chrono::nanoseconds Duration{0};
    const std::vector<Field>* Extra = nullptr;  // the call's extra fields
    std::string_view Trace;
    std::string_view Span;
};

// Encode appends the record and its line feed to out.
void Encode(const EncodeSettings& s, const Record& r, std::string& out);

std::string_view LevelWord(Kind k);

// AppendJsonString writes s as a JSON string literal. "<", ">" and "&" stay as they are;
// control characters are escaped, invalid UTF-8 bytes become \ufffd, so the output is
// always valid JSON whatever the input bytes.
void AppendJsonString(std::string& out, std::string_view s);

// AppendCaller writes the folder of the source file, a slash, the file name, a colon and the line.
void AppendCaller(std::string& out, const SourceLocation& where);
void AppendCallerOf(std::string& out, std::string_view file, unsigned line);

}  // namespace ardvel::logging
