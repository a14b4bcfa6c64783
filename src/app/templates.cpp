#include "app/templates.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <kainjow/mustache.hpp>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "app/i18n.h"
#include "util/money.h"
#include "util/text.h"

namespace qm::app {

namespace fs = std::filesystem;
namespace mu = kainjow::mustache;
using nlohmann::json;

struct Templates::Impl {
    std::map<std::string, std::unique_ptr<mu::mustache>> pages;
    std::map<std::string, std::string> partials;
};

Templates::Templates() : impl_(std::make_unique<Impl>()) {}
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

// The engine's data offers only copying inserts, and a copy of a value copies everything
// below it: built level by level that way, a page's data is copied once per level of
// depth. So each member goes in as a cheap placeholder and the converted value is moved
// into its slot, which keeps the conversion linear in the size of the page's data.
mu::data to_data(const json& j) {
    switch (j.type()) {
        case json::value_t::object: {
            mu::data d{mu::data::type::object};
            for (const auto& [k, v] : j.items()) {
                d.set(k, mu::data{false});
                *const_cast<mu::data*>(d.get(k)) = to_data(v);
            }
            return d;
        }
        case json::value_t::array: {
            mu::data d{mu::data::type::list};
            auto& items = const_cast<mu::list&>(d.list_value());
            items.reserve(j.size());
            for (const auto& v : j)
                items.push_back(to_data(v));
            return d;
        }
        case json::value_t::string: {
            // An empty text is false in a section ({{#x}}...{{/x}}) and prints nothing.
            const auto& s = j.get_ref<const std::string&>();
            return s.empty() ? mu::data{mu::data::type::bool_false} : mu::data{s};
        }
        case json::value_t::boolean:
            return j.get<bool>() ? mu::data{mu::data::type::bool_true}
                                 : mu::data{mu::data::type::bool_false};
        case json::value_t::null:
            return mu::data{mu::data::type::bool_false};
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            return mu::data{j.dump()};
        case json::value_t::number_float: {
            // The shortest text that reads back as the same number: 12345.67 stays
            // 12345.67 (a stream's default six digits would print 12345.7).
            char buf[64];
            auto r = std::to_chars(buf, buf + sizeof buf, j.get<double>());
            return mu::data{std::string(buf, r.ptr)};
        }
        default:
            return mu::data{std::string()};
    }
}

// "key|a=1|b=two" -> key and arguments.
void split_call(const std::string& text, std::string& key,
                std::map<std::string, std::string>& args) {
    auto parts = util::split(text, '|');
    key = util::trim(parts[0]);
    for (size_t i = 1; i < parts.size(); ++i) {
        auto eq = parts[i].find('=');
        if (eq == std::string::npos) continue;
        args[util::trim(parts[i].substr(0, eq))] = parts[i].substr(eq + 1);
    }
}

}  // namespace

Templates Templates::load(const std::string& base_dir) {
    Templates t;
    fs::path root = fs::path(base_dir) / "templates";
    std::error_code ec;
    if (!fs::is_directory(root, ec))
        throw std::runtime_error("templates folder missing: " + root.string());
    for (const auto& e : fs::recursive_directory_iterator(root, ec)) {
        if (!e.is_regular_file()) continue;
        std::string rel = e.path().lexically_relative(root).generic_string();
        std::string src = read_all(e.path());
        if (rel.starts_with("partials/")) {
            std::string name = e.path().stem().string();
            t.impl_->partials[name] = src;
        }
        auto m = std::make_unique<mu::mustache>(src);
        if (!m->is_valid()) throw std::runtime_error("template " + rel + ": " + m->error_message());
        t.impl_->pages[rel] = std::move(m);
    }
    return t;
}

bool Templates::has(const std::string& name) const {
    return impl_->pages.count(name) > 0;
}

namespace {

// Sets or replaces one member of an object (the engine's own set() keeps an existing one).
void put(mu::data& d, const std::string& key, mu::data value) {
    if (const mu::data* slot = d.get(key))
        *const_cast<mu::data*>(slot) = std::move(value);
    else
        d.set(key, std::move(value));
}

}  // namespace

mu::data Templates::engine_data(const json& data, const RenderHelpers& h) const {
    mu::data d = to_data(data.is_object() ? data : json::object());
    d.set("t", mu::lambda2{[&h](const std::string& text, const mu::renderer& r) {
              // The arguments are rendered (and so escaped) by the engine; the translated
              // text is escaped here, and braces survive escaping, so the result is
              // escaped exactly once.
              std::string key;
              std::map<std::string, std::string> args;
              // Most calls are a bare key: nothing to render before looking it up.
              split_call(text.find('{') == std::string::npos ? text : r(text), key, args);
              std::string raw = h.t ? h.t(key, {}) : key;
              if (args.empty()) return util::html_escape(raw);
              auto filled = format_named(util::html_escape(raw), args);
              return filled ? *filled : util::html_escape(raw);
          }});
    d.set("money", mu::lambda2{[](const std::string& text, const mu::renderer& r) {
              return util::html_escape(util::fmt_money_text(r(text)));
          }});
    for (const auto& [pname, src] : impl_->partials) {
        const std::string* s = &src;
        d.set(pname, mu::partial{[s] { return *s; }});
    }
    return d;
}

std::string Templates::render_data(const std::string& name, const mu::data& d) const {
    auto it = impl_->pages.find(name);
    if (it == impl_->pages.end()) throw std::runtime_error("no template named " + name);
    // Rendering only reads the parsed template, so threads share it without a copy (a
    // copy of a page's parse tree costs more than rendering a small page). The engine
    // writes to it only to record an error, and every template and the text inside its
    // lambda sections is fixed at load and checked there and by the page tests, so a
    // render error is a fault of the program, not of a request.
    mu::mustache& tmpl = *it->second;
    std::string out = tmpl.render(d);
    if (!tmpl.is_valid())
        throw std::runtime_error("template " + name + ": " + tmpl.error_message());
    return out;
}

std::string Templates::render(const std::string& name, const json& data,
                              const RenderHelpers& h) const {
    if (!has(name)) throw std::runtime_error("no template named " + name);
    return render_data(name, engine_data(data, h));
}

std::string Templates::render_in_layout(const std::string& name, const std::string& layout,
                                        const json& data, const json& layout_values,
                                        const RenderHelpers& h) const {
    if (!has(name)) throw std::runtime_error("no template named " + name);
    if (!has(layout)) throw std::runtime_error("no template named " + layout);
    mu::data d = engine_data(data, h);
    std::string body = render_data(name, d);
    if (layout_values.is_object())
        for (const auto& [k, v] : layout_values.items())
            put(d, k, to_data(v));
    put(d, "content", mu::data{std::move(body)});
    return render_data(layout, d);
}

}  // namespace qm::app
