// The JSON member readers over any object a client could send: the input is parsed as
// JSON (unparsable input is not their concern) and every member of an object is read by
// each reader; a refusal is an HttpError, anything else escaping is a finding.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "http/json_read.h"
#include "util/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto doc = nlohmann::json::parse(data, data + size, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return 0;
    for (const auto& [name, value] : doc.items()) {
        (void)value;
        try {
            (void)qm::http::text_member(doc, name, "fallback");
        } catch (const qm::HttpError&) {
        }
        (void)qm::http::number_member(doc, name);
        (void)qm::http::int_member(doc, name);
        (void)qm::http::member_text(doc, name);
    }
    (void)qm::http::number_member(doc, "absent");
    return 0;
}
