// Submitted form fields and uploaded files.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::http {

struct UploadedFile {
    std::string field, filename, content_type, content;
};

// Form fields in the order sent; a name may repeat (check boxes).
class Form {
  public:
    void add(std::string name, std::string value) {
        fields_.emplace_back(std::move(name), std::move(value));
    }
    bool has(std::string_view name) const;
    std::optional<std::string> get(std::string_view name) const;  // the first value
    std::string get_or(std::string_view name, std::string_view fallback) const;
    std::vector<std::string> get_all(std::string_view name) const;
    const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

    std::vector<UploadedFile> files;
    const UploadedFile* file(std::string_view field) const;

  private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

// application/x-www-form-urlencoded (also query strings).
Form parse_urlencoded(std::string_view body);

// A check box or flag as sent: "on", "1", "true" or "y" in any letter case, blanks around
// them allowed; anything else (absent included) is off.
bool is_on(std::string_view raw);

}  // namespace qm::http
