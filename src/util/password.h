// Password hashing: bcrypt with a fresh random salt per hash.
#pragma once

#include <string>
#include <string_view>

namespace qm::util {

inline constexpr int kBcryptCost = 12;

// A "$2b$" bcrypt hash of `password` (only its first 72 bytes count, as bcrypt does).
// Throws std::runtime_error when the system's hashing fails.
std::string hash_pw(std::string_view password, int cost = kBcryptCost);
// The bcrypt comparison; false for a wrong password and for a malformed or foreign hash.
// "$2a$", "$2b$" and "$2y$" hashes verify.
bool check_pw(std::string_view password, std::string_view hash);
// Spends the time of one comparison against a fixed hash, so that an unknown username
// answers as slowly as a known one.
void equalize_pw_time(std::string_view password);

}  // namespace qm::util
