#include "server/http.h"

#include <algorithm>
#include <cstring>

namespace ardvel::server {
namespace {
bool equalFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); i++) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}
}  // namespace

std::string_view Header::Get(std::string_view name) const {
    for (const auto& [k, v] : fields_)
        if (equalFold(k, name)) return v;
    return {};
}

std::vector<std::string_view> Header::Values(std::string_view name) const {
    std::vector<std::string_view> out;
    for (const auto& [k, v] : fields_)
        if (equalFold(k, name)) out.emplace_back(v);
    return out;
}

bool Header::Has(std::string_view name) const {
    return std::any_of(fields_.begin(), fields_.end(), [&](const auto& f) { return equalFold(f.first, name); });
}

void Header::Set(std::string name, std::string value) {
    for (auto it = fields_.begin(); it != fields_.end(); ++it) {
        if (equalFold(it->first, name)) {
            it->second = std::move(value);
            fields_.erase(std::remove_if(it + 1, fields_.end(), [&](const auto& f) { return equalFold(f.first, name); }),
                          fields_.end());
            return;
        }
    }
    fields_.emplace_back(std::move(name), std::move(value));
}

void Header::Add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

void Header::Del(std::string_view name) {
    fields_.erase(std::remove_if(fields_.begin(), fields_.end(), [&](const auto& f) { return equalFold(f.first, name); }),
                  fields_.end());
}

Result<std::size_t> StringBodyReader::Read(char* buf, std::size_t n) {
    std::size_t k = std::min(n, body_.size() - offset_);
    std::memcpy(buf, body_.data() + offset_, k);
    offset_ += k;
    return k;
}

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
