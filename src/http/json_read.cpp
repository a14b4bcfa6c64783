/*
 * Reads single members out of a parsed JSON body and hands them over as text, numbers or integers.
 * The four public readers go through `given`, which folds a body that is not an object, an absent
 * member and a null into one null pointer. The two numeric readers share `read_member`, which
 * sends strings to a strict text parser and other JSON values to a lambda for the wanted type.
 * Nothing is kept between calls.
 */
#include "http/json_read.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "util/errors.h"
#include "util/strict.h"
#include "util/text.h"

namespace qm::http {

using nlohmann::json;

namespace {

// The member, or nullptr when it is absent or null.
const json* given(const json& obj, std::string_view name) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(name);
    if (it == obj.end() || it->is_null()) return nullptr;
    // Points into `obj`, so the result is good only while the caller's JSON lives unchanged.
    return &*it;
}

// A member given as a JSON value of its own type (`from_json`) or as text (`parse`); blank
// text counts as not given.
template <typename T, typename Parse, typename FromJson>
Member<T> read_member(const json& obj, std::string_view name, Parse parse, FromJson from_json) {
    Member<T> out;
    const json* m = given(obj, name);
    if (!m) return out;
    if (m->is_string()) {
        const std::string raw = util::trim(m->get<std::string>());
        if (raw.empty()) return out;
        // Set before parsing: for "12abc" the caller sees present with no value, which differs
        // from a member left out.
        out.present = true;
        out.value = parse(raw);
        return out;
    }
    out.present = true;
    out.value = from_json(*m);
    return out;
}

}  // namespace

std::string text_member(const json& obj, std::string_view name, std::string_view fallback,
                        std::string_view not_text) {
    const json* m = given(obj, name);
    if (!m) return std::string(fallback);
    if (!m->is_string())
        throw HttpError(
            400, not_text.empty() ? std::string(name) + " must be text" : std::string(not_text));
    return m->get<std::string>();
}

Member<double> number_member(const json& obj, std::string_view name) {
    return read_member<double>(obj, name, util::parse_number,
                               [](const json& m) -> std::optional<double> {
                                   if (!m.is_number()) return std::nullopt;
                                   const double v = m.get<double>();
                                   if (!std::isfinite(v)) return std::nullopt;
                                   return util::significant(v);
                               });
}

Member<int64_t> int_member(const json& obj, std::string_view name) {
    return read_member<int64_t>(obj, name, util::parse_int,
                                [](const json& m) -> std::optional<int64_t> {
                                    // Goes by how the number was written, not by its value: 7 is
                                    // stored as an integer, while 7.0 is stored as a double and
                                    // gives no value.
                                    if (!m.is_number_integer()) return std::nullopt;
                                    return m.get<int64_t>();
                                });
}

std::optional<std::string> member_text(const json& obj, std::string_view name) {
    const json* m = given(obj, name);
    if (!m) return std::nullopt;
    if (m->is_string()) return m->get<std::string>();
    if (m->is_number()) return m->dump();
    return "refused";
}

}  // namespace qm::http
