/*
 * Loads every file below base_dir/templates, compiles it, and renders pages from JSON, alone or
 * inside a layout. Loading runs in two passes, reading all sources and then compiling them. Pages
 * are keyed by their path relative to the root, extension included, while partials go by file
 * stem. Both render calls find their templates through page(), which throws on an unknown name,
 * and pass the engine pointers to the data along with the t and money lambdas.
 */
#include "app/templates.h"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "app/i18n.h"
#include "app/template_engine.h"
#include "util/money.h"
#include "util/text.h"

namespace qm::app {

namespace fs = std::filesystem;
using nlohmann::json;

struct Templates::Impl {
    std::map<std::string, CompiledTemplate> pages;
    std::map<std::string, std::string> partials;
};

Templates::Templates() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it. A
// moved-from Templates holds no Impl and must not be queried.
Templates::~Templates() = default;
Templates::Templates(Templates&&) noexcept = default;
Templates& Templates::operator=(Templates&&) noexcept = default;

namespace {

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// "key|a=1|b=two" -> key and arguments.
void split_call(const std::string& text, std::string& key,
                std::map<std::string, std::string>& args) {
    auto parts = util::split(text, '|');
    key = util::trim(parts[0]);
    for (size_t i = 1; i < parts.size(); ++i) {
        // Only the first '=' separates, so "a=b=c" gives a the value "b=c". A piece without '=' is
        // skipped, and a repeated name keeps its last value.
        auto eq = parts[i].find('=');
        if (eq == std::string::npos) continue;
        args[util::trim(parts[i].substr(0, eq))] = parts[i].substr(eq + 1);
    }
}

SectionLambdas lambdas_for(const RenderHelpers& h) {
    SectionLambdas l;
    // Holds h by reference, so the returned map must not outlive the caller's helpers.
    l.emplace("t", [&h](const std::string& text, const std::function<std::string()>& render) {
        // The arguments are rendered (and so escaped) by the engine; the translated text is
        // escaped here, and braces survive escaping, so the result is escaped exactly once.
        std::string key;
        std::map<std::string, std::string> args;
        // Most calls are a bare key: nothing to render before looking it up.
        split_call(text.find('{') == std::string::npos ? text : render(), key, args);
        std::string raw = h.t ? h.t(key, {}) : key;
        if (args.empty()) return util::html_escape(raw);
        // Filling comes after escaping because the arguments are already escaped. If filling
        // yields nothing, the escaped text is shown with its placeholders.
        auto filled = format_named(util::html_escape(raw), args);
        return filled ? *filled : util::html_escape(raw);
    });
    l.emplace("money", [](const std::string&, const std::function<std::string()>& render) {
        return util::html_escape(util::fmt_money_text(render()));
    });
    return l;
}

}  // namespace

Templates Templates::load(const std::string& base_dir) {
    Templates t;
    fs::path root = fs::path(base_dir) / "templates";
    std::error_code ec;
    if (!fs::is_directory(root, ec))
        throw std::runtime_error("templates folder missing: " + root.string());
    std::map<std::string, std::string> sources;
    for (const auto& e : fs::recursive_directory_iterator(root, ec)) {
        if (!e.is_regular_file()) continue;
        // generic_string uses forward slashes on every platform, which the "partials/" test and
        // the page keys rely on.
        std::string rel = e.path().lexically_relative(root).generic_string();
        std::string src = read_all(e.path());
        // The stem drops folders and extension, so partials in different subfolders need distinct
        // file names.
        if (rel.starts_with("partials/")) t.impl_->partials[e.path().stem().string()] = src;
        // Partials are stored here too and so compile as pages; a malformed one stops the load
        // even if no page uses it.
        sources[rel] = std::move(src);
    }
    // Partials are inlined where they are used, so every one is known before any compiles.
    for (const auto& [rel, src] : sources) {
        try {
            t.impl_->pages.emplace(rel, CompiledTemplate::compile(src, t.impl_->partials));
        } catch (const std::exception& e) {
            throw std::runtime_error("template " + rel + ": " + e.what());
        }
    }
    return t;
}

bool Templates::has(const std::string& name) const {
    return impl_->pages.count(name) > 0;
}

const CompiledTemplate& Templates::page(const std::string& name) const {
    auto it = impl_->pages.find(name);
    if (it == impl_->pages.end()) throw std::runtime_error("no template named " + name);
    return it->second;
}

std::string Templates::render(const std::string& name, const json& data,
                              const RenderHelpers& h) const {
    const CompiledTemplate& tmpl = page(name);
    const json empty = json::object();
    return tmpl.render({data.is_object() ? &data : &empty}, lambdas_for(h));
}

std::string Templates::render_in_layout(const std::string& name, const std::string& layout,
                                        const json& data, const json& layout_values,
                                        const RenderHelpers& h) const {
    const CompiledTemplate& body_tmpl = page(name);
    const CompiledTemplate& layout_tmpl = page(layout);
    // Stands in for data that is not an object, and must live until both renders are done because
    // the layers are pointers.
    const json empty = json::object();
    const json* base = data.is_object() ? &data : &empty;
    const SectionLambdas lambdas = lambdas_for(h);
    // The layout reads the page's data under its own values: a member there (null
    // included) hides the page's.
    json over = layout_values.is_object() ? layout_values : json::object();
    // Set after the layout's values are copied, so the rendered body replaces any content member
    // among them.
    over["content"] = body_tmpl.render({base}, lambdas);
    return layout_tmpl.render({base, &over}, lambdas);
}

}  // namespace qm::app
