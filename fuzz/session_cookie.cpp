// The session cookie decoder over any cookie text: a forged, cut or stale cookie decodes
// to nothing (or is refused), never to data; a cookie this program signed reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "http/signed_session.h"

namespace {
constexpr std::string_view kKey = "fuzzing-key-0123456789abcdef0123456789abcdef";
constexpr int64_t kNow = 1800000000;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view cookie(reinterpret_cast<const char*>(data), size);
    try {
        const auto got = qm::http::decode_session(kKey, cookie, kNow, 86400);
        // Random bytes never carry a valid signature: data out of a fuzzed cookie is a forgery
        // that passed.
        if (!got.is_null() && !got.empty()) std::abort();
    } catch (const std::exception&) {
    }
    (void)qm::http::session_issued_at(cookie);

    // The same bytes as a session's content round-trip through the encoder.
    const auto doc = nlohmann::json::parse(data, data + size, nullptr, false);
    if (!doc.is_discarded() && doc.is_object()) {
        const auto cookie2 = qm::http::encode_session(kKey, doc, kNow);
        if (qm::http::decode_session(kKey, cookie2, kNow + 10, 86400) != doc) std::abort();
    }
    return 0;
}
