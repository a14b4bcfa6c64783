// What a benchmark reads from its environment: sizes and round counts, so a run can be made
// longer or shorter without a rebuild.
#pragma once

#include <algorithm>
#include <cstdlib>

namespace qm::bench {

// The whole number in the environment variable `name` (at least 1), or `fallback` unset.
inline int env_int(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v ? std::max(1, std::atoi(v)) : fallback;
}

}  // namespace qm::bench
