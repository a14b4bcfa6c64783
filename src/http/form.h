// Submitted form fields and uploaded files.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::http {

// A file part written to disk instead of memory (a route that takes large uploads); the
// file is removed when the last record naming it goes.
struct SpooledFile {
    std::string path;
    explicit SpooledFile(std::string p) : path(std::move(p)) {}
    ~SpooledFile();
    SpooledFile(const SpooledFile&) = delete;
    SpooledFile& operator=(const SpooledFile&) = delete;
};

struct UploadedFile {
    std::string field, filename, content_type, content;
    // Set instead of `content` on routes that spool their uploads; `size` is the byte count
    // either way.
    std::shared_ptr<const SpooledFile> spooled;
    uint64_t size = 0;
};

// Form fields in the order sent; a name may repeat (check boxes, read with get_all).
class Form {
  public:
    // What get() makes of a name sent more than once. A request body refuses it: a field
    // sent twice is a broken or forged form, and reading its first value would act on
    // something the person may never have seen. A query string reads the first value.
    enum class Repeats { refused, first_value };
    Form() = default;
    explicit Form(Repeats repeats) : repeats_(repeats) {}

    void add(std::string name, std::string value) {
        fields_.emplace_back(std::move(name), std::move(value));
    }
    bool has(std::string_view name) const;
    // The value of a single-valued field; a name sent twice is refused with 400 "<name> was
    // sent more than once" (Repeats::refused) or read as its first value.
    std::optional<std::string> get(std::string_view name) const;
    std::string get_or(std::string_view name, std::string_view fallback) const;
    std::vector<std::string> get_all(std::string_view name) const;
    const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

    std::vector<UploadedFile> files;
    const UploadedFile* file(std::string_view field) const;

  private:
    Repeats repeats_ = Repeats::refused;
    std::vector<std::pair<std::string, std::string>> fields_;
};

// application/x-www-form-urlencoded (a query string with Repeats::first_value).
Form parse_urlencoded(std::string_view body, Form::Repeats repeats = Form::Repeats::refused);

}  // namespace qm::http
