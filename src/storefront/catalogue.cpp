/*
 * Builds the menu from the database in two forms: one audience's menu, written directly as JSON
 * text, and the manager's catalogue, built as a tree of JSON values. For the first, categories,
 * image etags and option groups are loaded before any listing is read; each item is then appended
 * to its category's text, and those texts are joined in category order at the end. The parsed form
 * of the audience menu comes from that same text, so the two cannot drift apart. The manager's
 * catalogue runs its own queries and applies neither the visibility flags nor the price filter.
 */
#include "storefront/catalogue.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "fnb/listing.h"
#include "inventory/item_images.h"

namespace qm::storefront {

using nlohmann::json;
using storage::Db;

namespace {

// An absent value becomes JSON null rather than a missing key, so the manager's objects keep the
// same keys for every item.
json opt(const std::optional<std::string>& v) {
    return v ? json(*v) : json(nullptr);
}

}  // namespace

// An upload's etag wins over the preset key, and an empty etag counts as none. A key yields
// whatever inventory answers for it, which may again be no URL.
std::optional<std::string> menu_image_url(int64_t item_id, const std::optional<std::string>& key,
                                          const std::optional<std::string>& etag,
                                          std::string_view base) {
    if (etag && !etag->empty()) {
        std::string b(base);
        // Every trailing slash goes because exactly one is added below: base "/g/shop/items/" with
        // item 7 and etag "e1" gives "/g/shop/items/7/image?v=e1". A base of "/" shrinks to
        // nothing and gives "/7/image?v=e1"; testing for empty first keeps back() off an empty
        // string.
        while (!b.empty() && b.back() == '/')
            b.pop_back();
        return b + "/" + std::to_string(item_id) + "/image?v=" + *etag;
    }
    if (key) return inventory::menu_image_preset_path(*key);
    return std::nullopt;
}

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference. The menu functions do not check a language against it: a code without translation
// rows simply yields the base texts.
const std::vector<std::string>& menu_languages() {
    static const std::vector<std::string> langs = {"tk", "ru", "en"};
    return langs;
}

namespace {

// The till's menu is the largest answer a cashier waits for (hundreds of items, each
// carrying its option groups), so it is written as text straight from the rows: a tree of
// JSON values built only to be printed cost most of its time. Keys stay in the order the
// library prints an object's keys (sorted), so the text is what a dump of the tree gave.
class JsonText {
  public:
    std::string out;

    // A JSON string as the library writes one: well-formed UTF-8 as it is, quotes,
    // backslashes and control characters escaped; text that is not UTF-8 takes the
    // library's own path, which replaces the bad bytes as every other answer does.
    void str(std::string_view s) {
        // Remembered so that a bad byte found late can undo everything this call has written, the
        // opening quote included.
        const size_t start = out.size();
        out += '"';
        const auto* p = reinterpret_cast<const unsigned char*>(s.data());
        const auto* end = p + s.size();
        // Start of the bytes accepted but not yet copied. Text without escapes is thus appended in
        // one piece after the loop instead of byte by byte.
        const auto* run = p;
        while (p < end) {
            const unsigned char ch = *p;
            // 0x7f is below 0x80 and not a control character to the library, so it passes
            // unescaped like any other plain byte.
            if (ch >= 0x20 && ch != '"' && ch != '\\' && ch < 0x80) {
                ++p;
                continue;
            }
            if (ch >= 0x80) {
                const size_t n = utf8_length(p, end);
                if (n == 0) {
                    // The library writes its own quotes, so the partial output must go first or
                    // the value would open twice. It gets the whole of `s`, not the rest, because
                    // earlier parts were dropped too.
                    out.resize(start);
                    out +=
                        json(std::string(s)).dump(-1, ' ', false, json::error_handler_t::replace);
                    return;
                }
                p += n;
                continue;
            }
            // The pending run must be flushed before the escape to keep the order; the run then
            // restarts after the escaped byte. For a"b this appends a, then the escaped quote, and
            // b follows at the end.
            out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
            escape(ch);
            run = ++p;
        }
        out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(end - run));
        out += '"';
    }
    void opt_str(const std::optional<std::string>& s) {
        if (s)
            str(*s);
        else
            out += "null";
    }
    void i64(int64_t v) {
        // The longest value, the lowest int64_t, takes 20 characters, so to_chars cannot run out
        // of room. It writes no terminator, hence the append up to r.ptr.
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, v);
        out.append(buf, r.ptr);
    }
    // The shortest digits that read back as the same number, laid out as the library lays
    // them out (plain between 1e-5 and 1e15, ".0" on whole numbers, else d.ddde+XX);
    // not-a-number and infinities as null.
    void f64(double v) {
        if (!std::isfinite(v)) {
            out += "null";
            return;
        }
        // The sign is written here and the digits below come from the absolute value. signbit
        // rather than v < 0 also catches negative zero, which prints as -0.0.
        if (std::signbit(v)) out += '-';
        if (v == 0) {
            out += "0.0";
            return;
        }
        // Without a precision, to_chars gives the shortest round-trip digits: at most 17 of them
        // plus a point and an exponent, well within 40 characters.
        char buf[40];
        const auto r =
            std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
        const std::string_view t(buf, static_cast<size_t>(r.ptr - buf));
        const size_t e = t.find('e');
        std::string digits(1, t[0]);
        // The mantissa is either one digit ("1e-01", e is 1) or a digit, a point and more
        // ("2.75e+01", e is 4). Only the second has digits to add, and the point at index 1 is
        // skipped: "275".
        if (e > 2) digits.append(t.substr(2, e - 2));
        int exp10 = 0;
        // Reading starts past the sign because from_chars does not accept a leading '+'; the sign
        // is applied on the next line.
        std::from_chars(t.data() + e + 2, t.data() + t.size(), exp10);
        if (t[e + 1] == '-') exp10 = -exp10;
        const int k = static_cast<int>(digits.size());
        // `n` is where the decimal point falls, counted in digits from the left, and `k` is how
        // many digits there are. 25 has k 2 and n 2, giving "25.0"; 27.5 has k 3 and n 2, giving
        // "27.5"; 0.0001 has k 1 and n -3, giving "0." with three zeros and then 1. 1e15 has n 16
        // and takes the exponent form.
        const int n = exp10 + 1;
        if (k <= n && n <= 15) {
            out += digits;
            out.append(static_cast<size_t>(n - k), '0');
            out += ".0";
        } else if (0 < n && n <= 15) {
            out.append(digits, 0, static_cast<size_t>(n));
            out += '.';
            out.append(digits, static_cast<size_t>(n));
        } else if (-4 < n && n <= 0) {
            out += "0.";
            out.append(static_cast<size_t>(-n), '0');
            out += digits;
        } else {
            out += digits[0];
            if (k > 1) {
                out += '.';
                out.append(digits, 1);
            }
            out += 'e';
            out += exp10 < 0 ? '-' : '+';
            const int a = exp10 < 0 ? -exp10 : exp10;
            // The exponent has at least two digits, so 1e-7 prints as 1e-07, while 1.5e-300 keeps
            // its three.
            if (a < 10) out += '0';
            out += std::to_string(a);
        }
    }
    void boolean(bool v) { out += v ? "true" : "false"; }
    // Punctuation and keys, written as whole pieces (`,"name":`).
    void raw(std::string_view text) { out.append(text.data(), text.size()); }

  private:
    // The length of the well-formed UTF-8 sequence at `p` (2 to 4 bytes), 0 when it is
    // not one: no overlong forms, no surrogates, nothing past U+10FFFF.
    static size_t utf8_length(const unsigned char* p, const unsigned char* end) {
        // Tests the byte at offset i against a range that defaults to any continuation byte. The
        // bounds check comes first, so a sequence cut off by the end of the text fails without
        // reading past it.
        auto cont = [&](size_t i, unsigned lo = 0x80, unsigned hi = 0xBF) {
            return p + i < end && p[i] >= lo && p[i] <= hi;
        };
        // The first byte fixes the length, and the narrowed second-byte ranges do the rest: after
        // 0xE0 or 0xF0 a low second byte would be an overlong form, after 0xED a high one a
        // surrogate, after 0xF4 a high one beyond U+10FFFF. 0xC0, 0xC1, stray continuation bytes
        // and 0xF5 upwards match no case and give 0.
        const unsigned c = p[0];
        if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
        if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
        if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
        if (c >= 0xE1 && c <= 0xEF) return cont(1) && cont(2) ? 3 : 0;
        if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
        if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
        if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
        return 0;
    }
    void escape(unsigned char ch) {
        switch (ch) {
            case '"':
                out += "\\\"";
                return;
            case '\\':
                out += "\\\\";
                return;
            case '\b':
                out += "\\b";
                return;
            case '\f':
                out += "\\f";
                return;
            case '\n':
                out += "\\n";
                return;
            case '\r':
                out += "\\r";
                return;
            case '\t':
                out += "\\t";
                return;
            default: {
                static constexpr char hex[] = "0123456789abcdef";
                const char u[] = {'\\', 'u', '0', '0', hex[ch >> 4], hex[ch & 15]};
                out.append(u, sizeof u);
            }
        }
    }
};

// The active option groups, each printed once however many items share it, and every
// item's attachments in attachment order.
class GroupTexts {
  public:
    // Works in an order that matters: the group texts are completed first, then attachments take
    // pointers to them, and only then are the attachments sorted and indexed per item. Everything
    // is read here, so the later lookups need no query.
    explicit GroupTexts(Db& c) {
        // Every active group with its active options, in the shape the till and the
        // storefront price and validate against.
        struct Parts {
            // The options come from a second query, after the group's fields, and so are gathered
            // apart and inserted into `head` once both are read.
            JsonText head, options;
        };
        std::unordered_map<int64_t, Parts> parts;
        auto g = c.prepare(
            "SELECT id, max_select, min_select, name, required FROM modifier_group "
            "WHERE active = 1");
        while (g.step()) {
            JsonText& h = parts[g.i64(0)].head;
            h.raw(R"({"id":)");
            h.i64(g.i64(0));
            h.raw(R"(,"max_select":)");
            h.i64(g.i64(1));
            h.raw(R"(,"min_select":)");
            h.i64(g.i64(2));
            h.raw(R"(,"modifiers":[)");
            // The options go here, then the name and the flag.
            h.raw(R"(],"name":)");
            h.str(g.text(3));
            h.raw(R"(,"required":)");
            h.boolean(g.i64(4) != 0);
            h.raw("}");
        }
        auto m = c.prepare(
            "SELECT group_id, id, label, price_tmt, pricing_mode FROM modifier WHERE active = 1 "
            "ORDER BY group_id, sort_order, id");
        while (m.step()) {
            // Options whose group is inactive have no entry and are dropped, even when the option
            // itself is active.
            auto p = parts.find(m.i64(0));
            if (p == parts.end()) continue;
            JsonText& o = p->second.options;
            // An empty buffer marks the group's first option, which takes no comma. "active" can
            // be written as a constant because the query returns only active options.
            o.raw(o.out.empty() ? R"({"active":true,"id":)" : R"(,{"active":true,"id":)");
            o.i64(m.i64(1));
            o.raw(R"(,"label":)");
            o.str(m.text(2));
            o.raw(R"(,"price_tmt":)");
            o.f64(m.f64(3));
            o.raw(R"(,"pricing_mode":)");
            o.str(m.text(4));
            o.raw("}");
        }
        for (auto& [id, p] : parts) {
            std::string& h = p.head.out;
            // Only digits and fixed keys stand before this marker, so the first match is the real
            // one whatever the group's name contains. Inserting at its start puts the options just
            // inside the brackets; a group without options keeps an empty list.
            h.insert(h.find(R"(],"name":)"), p.options.out);
            text_.emplace(id, std::move(h));
        }
        // Sorted here rather than by the query: the table's key is (item, group).
        auto a = c.prepare("SELECT item_id, sort_order, group_id FROM item_modifier_group");
        while (a.step())
            if (auto g = text_.find(a.i64(2)); g != text_.end())
                attached_.push_back({a.i64(0), a.i64(1), a.i64(2), &g->second});
        // The group id breaks ties between equal sort values, so the order is the same on each
        // run.
        std::sort(attached_.begin(), attached_.end(), [](const Attached& x, const Attached& y) {
            return std::tie(x.item, x.sort, x.group) < std::tie(y.item, y.sort, y.group);
        });
        // After the sort an item's attachments are adjacent, so a half-open index range describes
        // them. Attachments for items 1, 1, 3 give item 1 the range (0, 2) and item 3 the range
        // (2, 3).
        for (size_t i = 0; i < attached_.size();) {
            size_t j = i;
            while (j < attached_.size() && attached_[j].item == attached_[i].item)
                ++j;
            range_.emplace(attached_[i].item, std::make_pair(i, j));
            i = j;
        }
    }

    // The item's groups by id, each group's text added to `texts` once.
    std::vector<int64_t> ids(int64_t item, std::map<int64_t, std::string>& texts) const {
        std::vector<int64_t> out;
        if (auto r = range_.find(item); r != range_.end())
            for (size_t i = r->second.first; i < r->second.second; ++i) {
                out.push_back(attached_[i].group);
                texts.try_emplace(attached_[i].group, *attached_[i].text);
            }
        return out;
    }

    // The item's groups as a JSON list (empty when it has none).
    void write(std::string& out, int64_t item) const {
        out += '[';
        if (auto r = range_.find(item); r != range_.end())
            for (size_t i = r->second.first; i < r->second.second; ++i) {
                if (i != r->second.first) out += ',';
                out += *attached_[i].text;
            }
        out += ']';
    }

  private:
    struct Attached {
        int64_t item, sort, group;
        // Points into `text_`, whose elements stay in place when the map rehashes and which is not
        // changed after construction. A copied GroupTexts would still point into the original's
        // map.
        const std::string* text;
    };
    std::unordered_map<int64_t, std::string> text_;
    std::vector<Attached> attached_;
    std::unordered_map<int64_t, std::pair<size_t, size_t>> range_;
};

struct MenuCategory {
    int64_t id = 0, sort = 0;
    std::string name;                   // in the requested language where translated
    std::string items;                  // its visible items as JSON objects, comma-separated
    std::vector<MenuItemBrief> briefs;  // their offsets within `items`
};

}  // namespace

// Appends to `briefs` without clearing it, and the offsets count from the start of the returned
// text, so a caller wanting just this menu passes an empty one. Translations replace name and
// description together.
std::string menu_payload_text(Db& c, std::string_view image_base, std::string_view audience,
                              std::string_view lang_in, MenuBriefs* briefs) {
    // Done before any query, so an audience that is refused costs no reads. A column name cannot
    // be bound as a parameter, which is why it is spliced into the query text below.
    const std::string col = fnb::menu_audience_column(audience);
    // Blanks and tabs are dropped and letters lowered, so " RU " matches rows stored under "ru".
    std::string lang;
    for (char ch : lang_in)
        if (ch != ' ' && ch != '\t') lang += static_cast<char>(std::tolower(ch));
    // Categories, photographs and option groups are read once each and looked up in memory;
    // the listings come in the order of the audience's index (category, place, item) and
    // are written into their category's text, which is then laid out in category order.
    // Per listing, joins and the database's sorter cost more than the rest of the answer.
    std::vector<MenuCategory> categories;
    {
        auto g = c.prepare(
            "SELECT g.id, g.sort_order, COALESCE(ct.name, g.name) FROM menu_category g "
            "LEFT JOIN menu_category_translation ct ON ct.category_id = g.id AND ct.lang = ? "
            "WHERE g.active = 1 ORDER BY g.sort_order, g.id");
        g.bind(1, lang);
        while (g.step())
            categories.push_back({g.i64(0), g.i64(1), g.text(2), {}, {}});
    }
    // Holds pointers into `categories`, so that vector must not grow or be reordered from here on.
    std::unordered_map<int64_t, MenuCategory*> by_id;
    for (auto& g : categories)
        by_id.emplace(g.id, &g);
    std::unordered_map<int64_t, std::string> etags;
    {
        auto e = c.prepare("SELECT item_id, etag FROM item_image");
        while (e.step())
            etags.emplace(e.i64(0), e.text(1));
    }
    const GroupTexts groups(c);
    // A language code has 2 to 12 letters, so the till's menu (no language) needs no
    // translation rows at all.
    auto s = c.prepare(
        "SELECT i.id, i.code, i.name, i.retail_tmt, COALESCE(i.is_service, 0), "
        "i.menu_image_key, l.category_id, l.description, l.sort_order, l.visible_till, "
        "l.visible_guest" +
        std::string(lang.empty() ? ", NULL, NULL FROM menu_listing l "
                                 : ", t.name, t.description FROM menu_listing l "
                                   "LEFT JOIN menu_item_translation t ON t.item_id = l.item_id "
                                   "AND t.lang = ?1 ") +
        "JOIN item i ON i.id = l.item_id "
        "WHERE i.active = 1 AND COALESCE(i.retail_tmt, 0) > 0 AND l." +
        col + " = 1 ORDER BY l.category_id, l.sort_order, l.item_id");
    // The query without a language has no parameter to bind; it selects two NULLs instead, so
    // columns 11 and 12 exist in both forms.
    if (!lang.empty()) s.bind(1, lang);
    // Buffer for the category being written. It is moved into and out of the category's `items`,
    // so no text is copied when the category changes.
    JsonText w;
    MenuCategory* cat = nullptr;
    size_t total = 0;
    while (s.step()) {
        const int64_t category_id = s.i64(6);
        // While rows belong to an inactive category `cat` stays null, and this branch then runs
        // for each of them, looking the id up again without saving anything.
        if (!cat || cat->id != category_id) {
            if (cat) {
                total += w.out.size();
                cat->items = std::move(w.out);
            }
            auto found = by_id.find(category_id);
            cat = found == by_id.end() ? nullptr : found->second;
            // Taking back the category's own text lets writing continue where it stopped, should a
            // category come up more than once.
            w.out = cat ? std::move(cat->items) : std::string();
        }
        if (!cat) continue;  // an archived category
        const int64_t id = s.i64(0);
        // Decided by the name alone: an empty translated description still replaces the listing's,
        // because column 12 is then used without a fallback.
        const bool translated = !s.is_null(11);
        if (!w.out.empty()) w.out += ',';
        // Taken after the comma, so that the brief's range covers the object alone.
        const size_t start = w.out.size();
        w.raw("{");
        // A translated item keeps its base name beside, so a search in either finds it.
        if (translated && s.text(11) != s.text(2)) {
            w.raw(R"("base_name":)");
            w.str(s.text(2));
            w.raw(",");
        }
        w.raw(R"("category":)");
        w.str(cat->name);
        w.raw(R"(,"category_id":)");
        w.i64(category_id);
        w.raw(R"(,"code":)");
        w.str(s.text(1));
        w.raw(R"(,"description":)");
        w.str(s.text(translated ? 12 : 7));
        w.raw(R"(,"id":)");
        w.i64(id);
        w.raw(R"(,"image_url":)");
        const auto etag = etags.find(id);
        const auto image = menu_image_url(
            id, s.opt_text(5),
            etag == etags.end() ? std::nullopt : std::optional<std::string>(etag->second),
            image_base);
        w.opt_str(image);
        w.raw(R"(,"is_service":)");
        w.boolean(s.i64(4) != 0);
        w.raw(R"(,"item_id":)");
        w.i64(id);
        w.raw(R"(,"modifier_groups":)");
        groups.write(w.out, id);
        w.raw(R"(,"name":)");
        w.str(s.text(translated ? 11 : 2));
        w.raw(R"(,"retail_tmt":)");
        w.f64(s.f64(3));
        w.raw(R"(,"sort_order":)");
        w.i64(s.i64(8));
        w.raw(R"(,"visible_guest":)");
        w.boolean(s.i64(10) != 0);
        w.raw(R"(,"visible_till":)");
        w.boolean(s.i64(9) != 0);
        w.out += '}';
        // The brief repeats the choices made for the text above (translated name, image, price),
        // so a change to one must be made in both. Its offset is relative to the category's text
        // for now.
        if (briefs)
            cat->briefs.push_back({id, category_id, s.text(1), s.text(translated ? 11 : 2),
                                   cat->name, s.text(translated ? 12 : 7), s.f64(3), image,
                                   s.i64(4) != 0, groups.ids(id, briefs->groups), start,
                                   w.out.size() - start});
    }
    // The loop saves a category only when the next one begins, so the last one has to be saved
    // here.
    if (cat) {
        total += w.out.size();
        cat->items = std::move(w.out);
    }

    JsonText out;
    // An estimate that spares most regrowth: the items' text plus some room for each category
    // entry. A long category name can exceed it, and the string then simply grows.
    out.out.reserve(total + 64 * categories.size() + 32);
    out.out += "{\"categories\":[";
    bool first = true;
    for (const auto& g : categories) {
        // A category without a visible item is left out. The items pass below uses the same test,
        // so both lists, and the briefs, name the same categories.
        if (g.items.empty()) continue;
        if (!first) out.out += ',';
        first = false;
        out.raw(R"({"id":)");
        out.i64(g.id);
        out.raw(R"(,"name":)");
        out.str(g.name);
        out.raw(R"(,"sort_order":)");
        out.i64(g.sort);
        out.out += '}';
    }
    out.out += "],\"items\":[";
    first = true;
    for (auto& g : categories) {
        if (g.items.empty()) continue;
        if (!first) out.out += ',';
        first = false;
        if (briefs) {
            briefs->categories.push_back({g.id, g.sort, g.name});
            for (auto& b : g.briefs) {
                // At this point the output ends exactly where the category's text will begin,
                // comma included, so adding its size turns the offset into one within the final
                // text. This must come before that text is appended.
                b.offset += out.out.size();
                briefs->items.push_back(std::move(b));
            }
        }
        out.out += g.items;
    }
    out.out += "]}";
    // A member of a local object is not moved by a plain return, so without std::move the whole
    // text would be copied.
    return std::move(out.out);
}

// Parses the finished text instead of building a second tree, which costs a parse but leaves one
// place that decides the menu's content.
json menu_payload(Db& c, std::string_view image_base, std::string_view audience,
                  std::string_view lang) {
    return json::parse(menu_payload_text(c, image_base, audience, lang));
}

json menu_studio_payload(Db& c, std::string_view image_base) {
    json categories = json::array();
    // Category id to an object of language and name. Indexing a missing id makes a null value,
    // which turns into an object when the language key is assigned.
    std::map<int64_t, json> cat_tr;
    {
        auto t = c.prepare("SELECT category_id, lang, name FROM menu_category_translation");
        while (t.step())
            cat_tr[t.i64(0)][t.text(1)] = t.text(2);
    }
    {
        // The count takes listing rows directly, so it depends neither on visibility, price nor
        // the item's active flag, and an empty category shows 0.
        auto s = c.prepare(
            "SELECT g.id, g.name, g.sort_order, g.active, "
            "(SELECT COUNT(*) FROM menu_listing l WHERE l.category_id = g.id) AS n "
            "FROM menu_category g WHERE g.active = 1 ORDER BY g.sort_order, g.id");
        while (s.step()) {
            auto tr = cat_tr.find(s.i64(0));
            categories.push_back(
                {{"id", s.i64(0)},
                 {"name", s.text(1)},
                 {"sort_order", s.i64(2)},
                 {"active", s.i64(3) != 0},
                 {"item_count", s.i64(4)},
                 {"translations", tr == cat_tr.end() ? json::object() : tr->second}});
        }
    }
    // Translations are loaded in one pass and looked up per item; joining them would repeat an
    // item once for each language.
    std::map<int64_t, json> item_tr;
    {
        auto t = c.prepare("SELECT item_id, lang, name, description FROM menu_item_translation");
        while (t.step())
            item_tr[t.i64(0)][t.text(1)] = {{"name", t.text(2)}, {"description", t.text(3)}};
    }
    json items = json::array();
    // Left-joining the image keeps items that have no upload, with a null etag. A missing price is
    // reported as 0 rather than hiding the item, and the recipe and group counts are separate
    // subqueries so they cannot multiply rows.
    auto s = c.prepare(
        "SELECT i.id, i.name, i.code, i.uom, COALESCE(i.retail_tmt, 0) AS retail_tmt, "
        "l.category_id, g.name AS category_name, g.sort_order AS category_sort, l.sort_order, "
        "l.visible_guest, l.visible_till, l.description, i.menu_image_key, img.etag, "
        "(SELECT COUNT(*) FROM recipe_line r WHERE r.item_id = i.id) AS recipe_count, "
        "(SELECT COUNT(*) FROM item_modifier_group a WHERE a.item_id = i.id) AS group_count "
        "FROM menu_listing l JOIN item i ON i.id = l.item_id AND i.active = 1 "
        "JOIN menu_category g ON g.id = l.category_id AND g.active = 1 "
        "LEFT JOIN item_image img ON img.item_id = i.id "
        "ORDER BY g.sort_order, g.id, l.sort_order, i.id");
    while (s.step()) {
        const int64_t id = s.i64(0);
        auto tr = item_tr.find(id);
        items.push_back(
            {{"id", id},
             {"item_id", id},
             {"name", s.text(1)},
             {"code", s.text(2)},
             {"uom", opt(s.opt_text(3))},
             {"retail_tmt", s.f64(4)},
             {"category_id", s.i64(5)},
             {"category_name", s.text(6)},
             {"category_sort_order", s.i64(7)},
             {"sort_order", s.i64(8)},
             {"visible_guest", s.i64(9) != 0},
             {"visible_till", s.i64(10) != 0},
             {"description", s.text(11)},
             {"menu_image_key", opt(s.opt_text(12))},
             {"etag", opt(s.opt_text(13))},
             {"recipe_count", s.i64(14)},
             {"modifier_group_count", s.i64(15)},
             {"image_url", opt(menu_image_url(id, s.opt_text(12), s.opt_text(13), image_base))},
             {"translations", tr == item_tr.end() ? json::object() : tr->second}});
    }
    json unlisted = json::array();
    // Any listing at all takes an item off this list, whatever its category. An active item listed
    // only in an inactive category is therefore in neither list.
    auto u = c.prepare(
        "SELECT id, name, code, uom, COALESCE(retail_tmt, 0), category FROM item i "
        "WHERE active = 1 AND NOT EXISTS(SELECT 1 FROM menu_listing l WHERE l.item_id = i.id) "
        "ORDER BY name COLLATE NOCASE, id");
    while (u.step())
        unlisted.push_back({{"id", u.i64(0)},
                            {"name", u.text(1)},
                            {"code", u.text(2)},
                            {"uom", opt(u.opt_text(3))},
                            {"retail_tmt", u.f64(4)},
                            {"category", opt(u.opt_text(5))}});
    return {{"categories", std::move(categories)},
            {"items", std::move(items)},
            {"unlisted_items", std::move(unlisted)}};
}

}  // namespace qm::storefront
