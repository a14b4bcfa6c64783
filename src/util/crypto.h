// Digests, HMAC, secure random values and encodings.
#pragma once

#include <string>
#include <string_view>

namespace qm::util {

std::string random_bytes(size_t n);  // from the OS's secure source; throws when it fails
std::string random_hex(size_t n_bytes);
std::string to_hex(std::string_view bytes);
std::string sha256(std::string_view data);                             // raw 32 bytes
std::string hmac_sha256(std::string_view key, std::string_view data);  // raw 32 bytes
bool constant_time_equal(std::string_view a, std::string_view b);
// Raw 20 bytes; for content tags only, never for security.
std::string sha1(std::string_view data);

std::string base64url_encode(std::string_view bytes);  // without padding
// nullopt-like: returns false when the text is not valid base64url.
bool base64url_decode(std::string_view text, std::string& out);

}  // namespace qm::util
