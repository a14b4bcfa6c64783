#include "util/password.h"

#include <crypt.h>

#include <memory>
#include <stdexcept>

#include "util/crypto.h"

namespace qm::util {

namespace {
// crypt_data is about 32 KiB: on the heap, not on a worker thread's stack.
std::unique_ptr<crypt_data> new_data() {
    return std::make_unique<crypt_data>();
}
}  // namespace

std::string hash_pw(std::string_view password, int cost) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), nullptr, 0, salt, sizeof salt))
        throw std::runtime_error("cannot make a password salt");
    auto data = new_data();
    std::string pw(password);  // crypt needs a terminated string
    const char* h = crypt_rn(pw.c_str(), salt, data.get(), sizeof(crypt_data));
    if (!h || h[0] == '*') throw std::runtime_error("password hashing failed");
    return h;
}

bool check_pw(std::string_view password, std::string_view hash) {
    if (hash.size() < 7 || hash[0] != '$' || hash[1] != '2' ||
        hash.find('\0') != std::string_view::npos)
        return false;
    if (!(hash.starts_with("$2a$") || hash.starts_with("$2b$") || hash.starts_with("$2y$")))
        return false;
    std::string pw(password), stored(hash);
    if (pw.find('\0') != std::string::npos) return false;
    auto data = new_data();
    const char* h = crypt_rn(pw.c_str(), stored.c_str(), data.get(), sizeof(crypt_data));
    if (!h || h[0] == '*') return false;
    return constant_time_equal(h, stored);
}

void equalize_pw_time(std::string_view password) {
    // A hash of a random password made once per process, at the same cost as real ones.
    static const std::string dummy = hash_pw(random_hex(16));
    (void)check_pw(password, dummy);
}

}  // namespace qm::util
