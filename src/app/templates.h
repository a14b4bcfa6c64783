// Page templates: every file under base/templates parsed once at load (Mustache, output
// escaped by default); files under templates/partials are also available as partials.
// Parsed templates are only read afterwards, so rendering is safe from many threads.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace qm::app {

// What a render needs besides the page's own data: the text of translation keys and
// money formatting, in the request's language.
struct RenderHelpers {
    std::function<std::string(const std::string& key,
                              const std::map<std::string, std::string>& args)>
        t;
};

class CompiledTemplate;

class Templates {
  public:
    static Templates load(const std::string& base_dir);
    Templates();
    ~Templates();
    Templates(Templates&&) noexcept;
    Templates& operator=(Templates&&) noexcept;

    bool has(const std::string& name) const;
    // Renders one template with `data` (a JSON object). Lambdas available in every
    // template: {{#t}}key{{/t}} or {{#t}}key|n={{count}}{{/t}} (translated, escaped) and
    // {{#money}}{{amount}}{{/money}}. Throws std::runtime_error on a template error.
    std::string render(const std::string& name, const nlohmann::json& data,
                       const RenderHelpers& h) const;
    // Renders `name` with `data`, then `layout` with the same data, its text as {{{content}}}
    // and each member of `layout_values` in place of the page's own (a null one hides the
    // page's): both read the page's data where it is, without a copy.
    std::string render_in_layout(const std::string& name, const std::string& layout,
                                 const nlohmann::json& data, const nlohmann::json& layout_values,
                                 const RenderHelpers& h) const;

  private:
    const CompiledTemplate& page(const std::string& name) const;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qm::app
