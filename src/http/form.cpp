/*
 * Turns a urlencoded body or query string into an ordered list of decoded pairs and looks names up
 * in it by linear scan. The repeat policy is fixed when the Form is built but applied only by get
 * and get_or, so parsing never refuses a repeated name, while has and get_all ignore the policy.
 */
#include "http/form.h"

#include <filesystem>

#include "util/errors.h"
#include "util/text.h"

namespace qm::http {

SpooledFile::~SpooledFile() {
    // The error_code overload reports a failed removal here instead of throwing, since an
    // exception leaving a destructor would end the process.
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

bool Form::has(std::string_view name) const {
    for (const auto& [k, v] : fields_)
        if (k == name) return true;
    return false;
}

std::optional<std::string> Form::get(std::string_view name) const {
    const std::string* found = nullptr;
    for (const auto& [k, v] : fields_) {
        if (k != name) continue;
        if (repeats_ == Repeats::first_value) return v;
        // Under Repeats::refused the scan must run to the end, as only that proves the name
        // unique.
        if (found) throw HttpError(400, std::string(name) + " was sent more than once");
        found = &v;
    }
    return found ? std::optional<std::string>(*found) : std::nullopt;
}

std::string Form::get_or(std::string_view name, std::string_view fallback) const {
    auto v = get(name);
    return v ? *v : std::string(fallback);
}

std::vector<std::string> Form::get_all(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : fields_)
        if (k == name) out.push_back(v);
    return out;
}

const UploadedFile* Form::file(std::string_view field) const {
    for (const auto& f : files)
        if (f.field == field) return &f;
    return nullptr;
}

Form parse_urlencoded(std::string_view body, Form::Repeats repeats) {
    Form form(repeats);
    size_t start = 0;
    // The <= allows a last pass at start == size, where the pair is empty and skipped.
    while (start <= body.size()) {
        size_t amp = body.find('&', start);
        if (amp == std::string_view::npos) amp = body.size();
        std::string_view pair = body.substr(start, amp - start);
        if (!pair.empty()) {
            size_t eq = pair.find('=');
            std::string_view k = pair.substr(0, eq);
            std::string_view v =
                eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
            // Decoding follows splitting, so an escaped %26 or %3D stays data.
            form.add(util::url_decode(k, true), util::url_decode(v, true));
        }
        start = amp + 1;
    }
    return form;
}

}  // namespace qm::http
