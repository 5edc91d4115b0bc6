// CurrentStack: the stack trace of the calling thread as text, one frame a line.
#pragma once

#include <cstddef>
#include <string>

namespace ardvel::logging {

// CurrentStack leaves out the given number of innermost frames besides its own.
std::string CurrentStack(std::size_t skip);

}  // namespace ardvel::logging
