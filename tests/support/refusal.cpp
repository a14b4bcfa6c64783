/*
 * Reads the detail text out of HTTP answers and compares status and detail exactly, with a failure
 * message showing both sides.
 */
#include "refusal.h"

#include <nlohmann/json.hpp>

namespace qm::test {

std::string detail(const httplib::Result& r) {
    if (!r) return "<no answer>";
    // Parsing with exceptions off turns a malformed body into a discarded value, which is no
    // object, so the raw body is returned instead of throwing.
    auto j = nlohmann::json::parse(r->body, nullptr, false);
    return j.is_object() && j["detail"].is_string() ? j["detail"].get<std::string>() : r->body;
}

bool has(const httplib::Result& r, const std::string& text) {
    return r && r->body.find(text) != std::string::npos;
}

::testing::AssertionResult answers(const httplib::Result& r, int status, const std::string& want) {
    if (!r)
        return ::testing::AssertionFailure()
               << "no answer (" << httplib::to_string(r.error()) << ")";
    const std::string got = detail(r);
    if (r->status == status && got == want) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "answered " << r->status << " \"" << got
                                         << "\"; expected " << status << " \"" << want << "\"";
}

}  // namespace qm::test
