// The stack of the most recent exception thrown on this thread, for the error log.
#pragma once

#include <string>

namespace qm::util {

// The frames recorded when the exception now being handled on this thread was thrown,
// one per line, or the current stack when none was recorded. Only the trace of the last
// throw is kept; it holds code addresses, never request data.
std::string last_throw_trace();
std::string current_trace();
// Demangled name of the type of the exception currently being handled.
std::string current_exception_type();

}  // namespace qm::util
