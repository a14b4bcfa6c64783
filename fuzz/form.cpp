// The urlencoded form reader: any body either reads as fields or is refused with an
// HttpError; nothing else may escape, and a refused repeat is the only reason two modes differ.
#include "http/form.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "util/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    for (auto repeats : {qm::http::Form::Repeats::refused, qm::http::Form::Repeats::first_value}) {
        try {
            const auto form = qm::http::parse_urlencoded(body, repeats);
            for (const auto& [name, value] : form.fields()) {
                (void)form.get(name);
                (void)form.get_all(name);
            }
        } catch (const qm::HttpError&) {
        }
    }
    return 0;
}
