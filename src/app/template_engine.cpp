/*
 * Compiles mustache-style text into a tree of nodes once, then writes that tree out against JSON
 * data on each render. compile_into scans the source from left to right, expands partials in place
 * and nests a section's content as its children. Renderer walks the tree with a stack of JSON
 * values: sections push what they found, and names are looked up from the top down. Malformed
 * templates throw while compiling. Data and lambdas are only borrowed for the length of a render.
 */
#include "app/template_engine.h"

#include <atomic>
#include <cctype>
#include <charconv>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>

namespace qm::app {

using nlohmann::json;

struct CompiledTemplate::Node {
    enum class Kind : unsigned char { text, newline, var, raw_var, section, inverted };
    Kind kind = Kind::text;
    std::string text;               // text and newline: what is written; section: its raw text
    std::vector<std::string> path;  // the name split at its dots (a lone "." is `dot`)
    bool dot = false;
    std::vector<Node> children;
};

// Held through a pointer because an atomic cannot be moved, while a CompiledTemplate can.
struct CompiledTemplate::Body {
    std::vector<Node> nodes;
    // About the size of the last output, so a render reserves its room once.
    mutable std::atomic<size_t> size_hint{0};
};

using Node = CompiledTemplate::Node;

namespace {

// The source is depth 0, so a ninth level of partials throws. This also stops a partial that
// includes itself, since partials are expanded while compiling, whatever the data says.
constexpr int kMaxPartialDepth = 8;

std::string trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return std::string(s.substr(b, e - b));
}

// The name as the engine of the stack reads it: "." is the current value; a name with
// dots is a path, split as std::getline splits (no empty last part).
void set_name(Node& n, const std::string& name) {
    if (name == ".") {
        n.dot = true;
        return;
    }
    if (name.find('.') == std::string::npos) {
        n.path.push_back(name);
        return;
    }
    size_t start = 0;
    while (start < name.size()) {
        size_t dot = name.find('.', start);
        if (dot == std::string::npos) dot = name.size();
        n.path.push_back(name.substr(start, dot - start));
        start = dot + 1;
    }
}

// Plain characters gather in `text` until a line break or a tag flushes them as one node. Each
// call has its own list of open sections, so a partial must close what it opens and cannot close
// its caller's sections.
void compile_into(const std::string& in, const std::map<std::string, std::string>& partials,
                  int depth, std::vector<Node>& root) {
    if (depth > kMaxPartialDepth) throw std::runtime_error("partials nested too deep");
    struct Open {
        Node* node;
        size_t body_start;
        std::string name;
    };
    // The lists being filled, innermost last: root, then the children of each open section, so
    // there is always one more level than open sections.
    std::vector<std::vector<Node>*> levels{&root};
    std::vector<Open> open;
    std::string text;
    const auto flush_text = [&] {
        if (text.empty()) return;
        Node n;
        n.text = std::move(text);
        levels.back()->push_back(std::move(n));
        text.clear();
    };
    const size_t size = in.size();
    for (size_t pos = 0; pos < size;) {
        if (in.compare(pos, 2, "{{") != 0) {
            // Length of the line break here, or 0; CRLF counts as one break. Breaks get nodes of
            // their own because the renderer decides at each one whether the line stays.
            size_t nl = in.compare(pos, 2, "\r\n") == 0 ? 2 : (in[pos] == '\n' || in[pos] == '\r');
            if (nl) {
                flush_text();
                Node n;
                n.kind = Node::Kind::newline;
                n.text = in.substr(pos, nl);
                levels.back()->push_back(std::move(n));
                pos += nl;
            } else {
                text += in[pos++];
            }
            continue;
        }
        flush_text();
        const size_t tag_start = pos;
        size_t contents = pos + 2;
        const bool triple = tag_start != size - 2 && in[contents] == '{';
        const std::string_view close = triple ? "}}}" : "}}";
        if (triple) ++contents;
        const size_t end = in.find(close, contents);
        if (end == std::string::npos)
            throw std::runtime_error("unclosed tag at " + std::to_string(tag_start));
        const std::string body = trim(std::string_view(in).substr(contents, end - contents));
        pos = end + close.size();
        if (!body.empty() && body[0] == '=')
            throw std::runtime_error("a change of delimiters at " + std::to_string(tag_start) +
                                     " (not supported)");
        Node n;
        char sigil = triple || body.empty() ? '\0' : body[0];
        if (triple) {
            n.kind = Node::Kind::raw_var;
            set_name(n, body);
        } else if (sigil == '#' || sigil == '^' || sigil == '/' || sigil == '>' || sigil == '&' ||
                   sigil == '!') {
            const std::string name = trim(std::string_view(body).substr(1));
            if (sigil == '!') continue;
            if (sigil == '>') {
                // The partial's nodes join the list being filled, as if its text stood here. An
                // unknown partial adds nothing and raises no error.
                if (auto p = partials.find(name); p != partials.end())
                    compile_into(p->second, partials, depth + 1, *levels.back());
                continue;
            }
            if (sigil == '/') {
                if (open.empty())
                    throw std::runtime_error("unopened section \"" + name + "\" at " +
                                             std::to_string(tag_start));
                if (open.back().name != name)
                    throw std::runtime_error("unclosed section \"" + open.back().name + "\"");
                // For "{{#a}}hi{{/a}}" the body starts at 6 and this tag at 8, which leaves "hi".
                // A lambda receives this source text with its tags unexpanded.
                open.back().node->text =
                    in.substr(open.back().body_start, tag_start - open.back().body_start);
                open.pop_back();
                levels.pop_back();
                continue;
            }
            n.kind = sigil == '#'   ? Node::Kind::section
                     : sigil == '^' ? Node::Kind::inverted
                                    : Node::Kind::raw_var;
            set_name(n, name);
            if (sigil == '#' || sigil == '^') {
                levels.back()->push_back(std::move(n));
                // The pointer lasts until the section closes: until then nodes go only to deeper
                // lists, so the list holding this one does not reallocate.
                Node* opened = &levels.back()->back();
                open.push_back({opened, pos, name});
                levels.push_back(&opened->children);
                continue;
            }
        } else {
            n.kind = Node::Kind::var;
            set_name(n, body);
        }
        levels.back()->push_back(std::move(n));
    }
    flush_text();
    if (!open.empty()) throw std::runtime_error("unclosed section \"" + open.back().name + "\"");
}

// What a lookup found: a value of the data, or a lambda, or nothing.
struct Found {
    const json* value = nullptr;
    const SectionLambda* lambda = nullptr;
    explicit operator bool() const { return value || lambda; }
};

// Decides whether a section is skipped and its inverted form shown. Zero and an empty object count
// as true; only null, false, an empty string and an empty list do not.
bool is_false(const json& v) {
    switch (v.type()) {
        case json::value_t::null:
            return true;
        case json::value_t::boolean:
            return !v.get<bool>();
        case json::value_t::string:
            return v.get_ref<const std::string&>().empty();
        case json::value_t::array:
            return v.empty();
        default:
            return false;
    }
}

// Stretches without special characters are copied whole: "a<b" is appended as "a", the entity,
// then "b".
void append_escaped(std::string& out, std::string_view s) {
    size_t from = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const char* rep;
        switch (s[i]) {
            case '&':
                rep = "&amp;";
                break;
            case '<':
                rep = "&lt;";
                break;
            case '>':
                rep = "&gt;";
                break;
            case '"':
                rep = "&quot;";
                break;
            case '\'':
                rep = "&apos;";
                break;
            default:
                continue;
        }
        out.append(s.data() + from, i - from);
        out += rep;
        from = i + 1;
    }
    out.append(s.data() + from, s.size() - from);
}

// The state of one render. Call nodes for the whole tree, then finish once; without finish, a last
// line of only section tags and blanks would keep its blanks.
class Renderer {
  public:
    Renderer(const std::vector<const json*>& layers, const SectionLambdas& lambdas,
             std::string& out)
        : stack_(layers), lambdas_(lambdas), out_(&out) {}

    void nodes(const std::vector<Node>& list) {
        for (const Node& n : list)
            node(n);
    }

    // The last line, which has no newline of its own.
    void finish() { end_line(nullptr); }

  private:
    void node(const Node& n) {
        switch (n.kind) {
            case Node::Kind::text:
                *out_ += n.text;
                return;
            case Node::Kind::newline:
                end_line(&n.text);
                return;
            case Node::Kind::var:
            case Node::Kind::raw_var: {
                const Found f = lookup(n);
                if (f.lambda)
                    throw std::runtime_error(
                        "Lambda with render argument is not allowed for regular variables");
                if (f.value) print(*f.value, n.kind == Node::Kind::var);
                return;
            }
            case Node::Kind::section: {
                const Found f = lookup(n);
                // The callback refers to this renderer and node, so a lambda may use it only until
                // it returns. What the lambda returns is written unescaped.
                if (f.lambda)
                    *out_ += (*f.lambda)(n.text, [this, &n] { return render_apart(n.children); });
                else if (f.value && !is_false(*f.value))
                    section(n, f.value);
                return;
            }
            case Node::Kind::inverted: {
                const Found f = lookup(n);
                // A missing name passes a null pointer, so nothing is pushed. A lambda counts as
                // present, so its inverted section prints nothing.
                if (!f || (f.value && is_false(*f.value))) section(n, f.value);
                return;
            }
        }
    }

    // A line made only of section tags and blanks is left out, its newline too.
    void end_line(const std::string* newline) {
        bool keep = true;
        // Only the written output is examined, so "  {{#a}}{{x}}{{/a}}" with a true and x empty is
        // dropped as well.
        if (tagged_line_) {
            keep = false;
            for (size_t i = line_start_; i < out_->size(); ++i)
                if ((*out_)[i] != ' ' && (*out_)[i] != '\t') {
                    keep = true;
                    break;
                }
        }
        if (!keep)
            out_->resize(line_start_);
        else if (newline)
            *out_ += *newline;
        line_start_ = out_->size();
        tagged_line_ = false;
    }

    // Renders the children once per item of a filled list, otherwise once. The line is marked at
    // both ends because line breaks among the children clear the mark: "{{#a}}\nx\n{{/a}}\n" over
    // two items gives "x\nx\n", with no blank lines from the tags.
    void section(const Node& n, const json* value) {
        if (value && value->is_array() && !value->empty()) {
            for (const json& item : *value) {
                tagged_line_ = true;
                stack_.push_back(&item);
                nodes(n.children);
                stack_.pop_back();
                tagged_line_ = true;
            }
            return;
        }
        tagged_line_ = true;
        if (value) stack_.push_back(value);
        nodes(n.children);
        if (value) stack_.pop_back();
        tagged_line_ = true;
    }

    // A lambda's text rendered with a line of its own, against the same data.
    std::string render_apart(const std::vector<Node>& children) {
        std::string apart;
        // line_start_ is an offset into *out_, so the two must be switched and restored together,
        // or end_line would cut the outer text at the wrong place.
        std::string* const saved_out = out_;
        const size_t saved_start = line_start_;
        const bool saved_tagged = tagged_line_;
        out_ = &apart;
        line_start_ = 0;
        tagged_line_ = false;
        nodes(children);
        finish();
        out_ = saved_out;
        line_start_ = saved_start;
        tagged_line_ = saved_tagged;
        return apart;
    }

    void print(const json& v, bool escape) {
        switch (v.type()) {
            case json::value_t::string: {
                const auto& s = v.get_ref<const std::string&>();
                if (escape)
                    append_escaped(*out_, s);
                else
                    *out_ += s;
                return;
            }
            case json::value_t::number_integer:
            case json::value_t::number_unsigned: {
                char buf[32];
                // Unsigned values are read as such, since those above the int64 maximum would come
                // out negative. to_chars writes no terminator, hence r.ptr as the end.
                auto r = v.is_number_unsigned()
                             ? std::to_chars(buf, buf + sizeof buf, v.get<uint64_t>())
                             : std::to_chars(buf, buf + sizeof buf, v.get<int64_t>());
                out_->append(buf, r.ptr);
                return;
            }
            case json::value_t::number_float: {
                // The shortest text that reads back as the same number: 12345.67 stays
                // 12345.67 (a stream's default six digits would print 12345.7).
                char buf[64];
                auto r = std::to_chars(buf, buf + sizeof buf, v.get<double>());
                out_->append(buf, r.ptr);
                return;
            }
            default:
                return;  // true, objects and lists print nothing
        }
    }

    // Returns null for anything that is not an object, so a number or string on the stack is
    // passed over and the search goes on outward.
    static const json* member(const json* in, const std::string& name) {
        if (!in->is_object()) return nullptr;
        auto it = in->find(name);
        return it == in->end() ? nullptr : &*it;
    }

    // Through the open sections, innermost first; a dotted name must resolve whole within
    // one of them. Lambdas stand below all the data.
    Found lookup(const Node& n) const {
        if (n.dot) return {stack_.back(), nullptr};
        // For "a.b", a value with a but no b is passed over and the next one out is tried. A key
        // holding JSON null does count as found and hides the same name further out.
        for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
            const json* v = *it;
            for (const auto& part : n.path)
                if (!(v = member(v, part))) break;
            if (v) return {v, nullptr};
        }
        if (n.path.size() == 1)
            if (auto l = lambdas_.find(n.path[0]); l != lambdas_.end())
                return {nullptr, &l->second};
        return {};
    }

    // The layers, then the values of open sections, so a later layer wins over an earlier one.
    std::vector<const json*> stack_;
    const SectionLambdas& lambdas_;
    std::string* out_;
    size_t line_start_ = 0;
    // Set by sections that render and cleared at the end of each line; a skipped section or a
    // lambda leaves it as it was.
    bool tagged_line_ = false;
};

}  // namespace

// Defined here, where Body is complete. A moved-from template has no body left, so it must not be
// rendered.
CompiledTemplate::CompiledTemplate() : body_(std::make_unique<Body>()) {}
CompiledTemplate::~CompiledTemplate() = default;
CompiledTemplate::CompiledTemplate(CompiledTemplate&&) noexcept = default;
CompiledTemplate& CompiledTemplate::operator=(CompiledTemplate&&) noexcept = default;

CompiledTemplate CompiledTemplate::compile(const std::string& source,
                                           const std::map<std::string, std::string>& partials) {
    CompiledTemplate t;
    compile_into(source, partials, 0, t.body_->nodes);
    return t;
}

std::string CompiledTemplate::render(const std::vector<const json*>& layers,
                                     const SectionLambdas& lambdas) const {
    // lookup reads the top of the stack for ".", which would not exist without a layer.
    if (layers.empty()) throw std::runtime_error("a template renders from at least one layer");
    std::string out;
    // Relaxed order is enough, as no other data depends on the hint and a stale one costs at most
    // some spare room or a reallocation.
    out.reserve(body_->size_hint.load(std::memory_order_relaxed));
    Renderer r(layers, lambdas, out);
    r.nodes(body_->nodes);
    r.finish();
    // The next render of this template starts with room for about as much.
    body_->size_hint.store(out.size() + out.size() / 8, std::memory_order_relaxed);
    return out;
}

}  // namespace qm::app
