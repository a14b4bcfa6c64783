// Mustache templates compiled once and rendered straight from a page's JSON data: no copy
// of the data into another tree, partials inlined when the template is compiled instead of
// parsed again at every use. The output is the one the Mustache engine of the stack gives
// for the same template and data (its whitespace rules included: a line that holds only
// section tags and blanks is left out), which template_engine_test checks against that
// engine; the data is read as that engine reads our converted JSON: objects are looked up
// by name through the stack of open sections, arrays are lists, numbers print as their
// shortest text, and false, null, "" and [] are false.
//
// Thread safety: a compiled template is only read when rendered, so threads share it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace qm::app {

// A section whose name is not found in the data and names a lambda is given its raw text
// and a way to render that text against the data in place (with a line of its own); what
// it returns is written as it stands (so it escapes what it must itself).
using SectionLambda =
    std::function<std::string(const std::string& raw, const std::function<std::string()>& render)>;
using SectionLambdas = std::map<std::string, SectionLambda, std::less<>>;

class CompiledTemplate {
  public:
    // Throws std::runtime_error on a malformed template (an unclosed tag or section, a
    // section closed under another name, a change of delimiters, partials nested too deep).
    // `partials` are the sources {{> name}} stands for; an unknown name renders nothing.
    static CompiledTemplate compile(const std::string& source,
                                    const std::map<std::string, std::string>& partials);
    CompiledTemplate();
    ~CompiledTemplate();
    CompiledTemplate(CompiledTemplate&&) noexcept;
    CompiledTemplate& operator=(CompiledTemplate&&) noexcept;

    // Renders with `layers` as the outermost data, the last one first (a name found in a
    // later layer hides the earlier layers' value of it). Throws std::runtime_error when a
    // lambda stands where a value is printed.
    std::string render(const std::vector<const nlohmann::json*>& layers,
                       const SectionLambdas& lambdas) const;

    struct Node;

  private:
    struct Body;
    std::unique_ptr<Body> body_;
};

}  // namespace qm::app
