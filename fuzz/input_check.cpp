// The boundary check of request text: the input is split at its first NUL into a field
// name and its value (so names and values both carry arbitrary bytes), then checked as a
// path, a form and a JSON body. It answers with a problem or none; it never throws.
#include "http/input_check.h"

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const size_t cut = all.find('\0');
    const std::string_view name = all.substr(0, cut);
    const std::string_view value = cut == std::string_view::npos ? "" : all.substr(cut + 1);

    qm::http::Form form;
    form.add(std::string(name), std::string(value));
    qm::http::UploadedFile file;
    file.field = "file";
    file.filename = std::string(value);
    form.files.push_back(std::move(file));
    (void)qm::http::check_form(form);
    (void)qm::http::check_path_and_query(name, form);
    (void)qm::http::text_problem(value, qm::http::field_rule(name));

    nlohmann::json parsed;
    (void)qm::http::check_json_body(all, parsed);
    return 0;
}
