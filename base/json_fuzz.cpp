// Fuzzes the JSON decoder: any input gets a value or an error, and a decoded value encodes
// to a text that decodes to the same encoding again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ardvel::json;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t stopped = 0;
    auto first = DecodeFirst(text, &stopped);
    if (!first) {
        if (stopped > size) std::abort();
        return 0;
    }
    if (first->End == 0 || first->End > size) std::abort();
    for (bool html : {false, true}) {
        std::string encoded = Encode(first->Val, html);
        auto again = DecodeWhole(encoded);
        if (!again || Encode(*again, html) != encoded) std::abort();
    }
    // Any byte string is written as a string literal that decodes back.
    std::string literal;
    AppendString(literal, text, true);
    auto str = DecodeWhole(literal);
    if (!str || str->kind() != Kind::String) std::abort();
    (void)DecodeWhole(text);
    return 0;
}
