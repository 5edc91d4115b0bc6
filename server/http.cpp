/*
 * Implements Header as a vector scanned linearly with ASCII case-insensitive name comparison, so
 * order of insertion is kept and each lookup is one pass, plus a reader over a buffered body and a
 * bounded body drain.
 */
#include "server/http.h"

#include <algorithm>
#include <cstring>

#include "base/strings.h"

namespace ardvel::server {
namespace {}  // namespace

// Returns the earliest match in insertion order.
std::string_view Header::Get(std::string_view name) const {
    for (const auto& [k, v] : fields_)
        if (EqualFold(k, name)) return v;
    return {};
}

std::vector<std::string_view> Header::Values(std::string_view name) const {
    std::vector<std::string_view> out;
    for (const auto& [k, v] : fields_)
        if (EqualFold(k, name)) out.emplace_back(v);
    return out;
}

bool Header::Has(std::string_view name) const {
    return std::any_of(fields_.begin(), fields_.end(),
                       [&](const auto& f) { return EqualFold(f.first, name); });
}

// Keeps the first match's position and its name's spelling; for [A:1, a:2, B:3], Set("A","x")
// gives [A:x, B:3].
void Header::Set(std::string name, std::string value) {
    for (auto it = fields_.begin(); it != fields_.end(); ++it) {
        if (EqualFold(it->first, name)) {
            it->second = std::move(value);
            fields_.erase(std::remove_if(it + 1, fields_.end(),
                                         [&](const auto& f) { return EqualFold(f.first, name); }),
                          fields_.end());
            return;
        }
    }
    fields_.emplace_back(std::move(name), std::move(value));
}

void Header::Add(std::string name, std::string value) {
    // Duplicates are kept; Values returns them in this order.
    fields_.emplace_back(std::move(name), std::move(value));
}

void Header::Del(std::string_view name) {
    fields_.erase(std::remove_if(fields_.begin(), fields_.end(),
                                 [&](const auto& f) { return EqualFold(f.first, name); }),
                  fields_.end());
}

Result<std::size_t> StringBodyReader::Read(char* buf, std::size_t n) {
    // Returns 0 once the offset reaches the end, which readers take as end of body.
    std::size_t k = std::min(n, body_.size() - offset_);
    std::memcpy(buf, body_.data() + offset_, k);
    offset_ += k;
    return k;
}

// A limit of 20,000 reads 16,384 and then 3,616 bytes; the result does not tell whether more body
// remained.
Result<std::string> ReadAtMost(BodyReader& body, std::size_t limit) {
    std::string out;
    char buf[16384];
    while (out.size() < limit) {
        auto n = body.Read(buf, std::min(sizeof buf, limit - out.size()));
        if (!n) return MakeError(n.error());
        if (*n == 0) break;
        out.append(buf, *n);
    }
    return out;
}

}  // namespace ardvel::server
