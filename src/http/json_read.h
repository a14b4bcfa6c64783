// Reading the members of a JSON request body, the same way on every route: an absent or null
// member is "not given"; text that should be a number is parsed by the one strict parser
// (util/strict.h), so "12.5" and 12.5 read alike and "12abc", NaN or an infinity never pass.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace qm::http {

// A member that may be given but unreadable: `present` says whether it was given at all
// (not absent, null or blank text), `value` is empty when it was given but is not a finite
// number (or, for integers, not an integer).
template <typename T>
struct Member {
    bool present = false;
    std::optional<T> value;
};

// A text member: `fallback` when absent or null; anything but text is refused with 400 and
// `not_text`, or "<name> must be text" when that is empty (a number where a name belongs is
// a broken client).
std::string text_member(const nlohmann::json& obj, std::string_view name,
                        std::string_view fallback = {}, std::string_view not_text = {});

// A number member, as a JSON number or as text; a magnitude below 1e-9 reads as 0.
Member<double> number_member(const nlohmann::json& obj, std::string_view name);
// An integer member, as a JSON integer or as text.
Member<int64_t> int_member(const nlohmann::json& obj, std::string_view name);

// A member handed on as text to a parser that refuses with its own message: none when absent
// or null, text as sent, a number as its JSON text, and anything else (true, a list, an
// object) as text no number or date parser accepts, never as an empty or zero amount.
std::optional<std::string> member_text(const nlohmann::json& obj, std::string_view name);

}  // namespace qm::http
