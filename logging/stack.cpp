// Boost.Stacktrace with the libbacktrace back end: function names with file and line, read
// from the debug information in process, without starting another program.
#define BOOST_STACKTRACE_LINK
#include "logging/stack.h"

#include <boost/stacktrace.hpp>

namespace ardvel::logging {

std::string CurrentStack(std::size_t skip) {
    return boost::stacktrace::to_string(boost::stacktrace::stacktrace(skip + 1, 128));
}

}  // namespace ardvel::logging
