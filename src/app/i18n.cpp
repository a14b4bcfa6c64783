/*
 * Holds the interface texts in several languages and chooses the text and the language for a
 * request. load reads the main tables, which are required and make it throw when broken, and then
 * the overlays, which are passed over when they do not fit. Both fill one table that goes from key
 * to language to text, and an accepted overlay also extends the list of languages that
 * request_lang may choose from. Lookups do not report a missing text: they fall back to English,
 * then to the key, and the account names and kinds have fallbacks of their own.
 */
#include "app/i18n.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "storage/chart.h"
#include "util/text.h"

namespace qm::app {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// What the language list needs to know about one code; rtl marks a script written from right to
// left.
struct LangMeta {
    const char* code;
    const char* name;
    const char* short_label;
    bool rtl;
};

// The languages an overlay may add.
const LangMeta kLangMeta[] = {
    {"tk", "Türkmen", "TK", false},   {"ru", "Русский", "RU", false},
    {"en", "English", "EN", false},   {"uz", "Oʻzbekcha", "UZ", false},
    {"kk", "Қазақша", "KK", false},   {"az", "Azərbaycan", "AZ", false},
    {"ky", "Кыргызча", "KY", false},  {"tg", "Тоҷикӣ", "TG", false},
    {"tr", "Türkçe", "TR", false},    {"es", "Español", "ES", false},
    {"fr", "Français", "FR", false},  {"de", "Deutsch", "DE", false},
    {"pt", "Português", "PT", false}, {"zh", "中文", "ZH", false},
    {"ar", "العربية", "AR", true},    {"fa", "فارسی", "FA", true},
};

// One word in the three built-in languages, chosen from by pick.
struct Names {
    const char* tk;
    const char* ru;
    const char* en;
};

// Built on the first call and kept from then on. The keys must be lower-case, because account_kind
// lowers its word before looking here.
const std::map<std::string, Names>& account_kinds() {
    static const std::map<std::string, Names> m = {
        {"cash", {"nagt", "наличные", "cash"}},
        {"bank", {"bank", "банк", "bank"}},
        {"card", {"kart", "карта", "card"}},
    };
    return m;
}

const char* pick(const Names& n, std::string_view lang) {
    if (lang == "tk") return n.tk;
    if (lang == "ru") return n.ru;
    return n.en;  // any other language shows the English text
}

// Neither failure throws: a file that cannot be opened gives null, and bad JSON gives a discarded
// value. is_object is false for both, which is what the callers test.
json read_json(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return json(nullptr);
    return json::parse(in, nullptr, false);
}

}  // namespace

// Fills {name} from args and turns doubled braces into single ones: with n = 3, "{n} of {{max}}"
// becomes "3 of {max}". An unknown name, an unclosed '{' or a lone '}' makes the whole result
// nullopt, so no half-filled text comes out.
std::optional<std::string> format_named(std::string_view text, const FmtArgs& args) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '{') {
            if (i + 1 < text.size() && text[i + 1] == '{') {
                out += '{';
                ++i;
                continue;
            }
            size_t close = text.find('}', i + 1);
            if (close == std::string_view::npos) return std::nullopt;
            std::string name(text.substr(i + 1, close - i - 1));
            // Format options or a conversion after the name are not used by our texts.
            name = name.substr(0, name.find_first_of(":!"));
            auto it = args.find(name);
            if (it == args.end()) return std::nullopt;
            // The value is appended as it stands and the scan goes on behind the closing brace, so
            // braces inside a value are not expanded.
            out += it->second;
            i = close;
        } else if (c == '}') {
            if (i + 1 < text.size() && text[i + 1] == '}') {
                out += '}';
                ++i;
                continue;
            }
            return std::nullopt;
        } else {
            out += c;
        }
    }
    return out;
}

Translations Translations::load(const std::string& base_dir) {
    Translations tr;
    for (const auto& m : kLangMeta) {
        std::string code = m.code;
        // The three built-in languages are listed before any file is read, so they are on offer
        // whatever the tables hold and come ahead of the overlay languages.
        if (code == "tk" || code == "ru" || code == "en")
            tr.languages_.push_back({code, m.name, m.short_label, m.rtl});
    }
    fs::path dir = fs::path(base_dir) / "i18n";
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().extension() == ".json") files.push_back(e.path());
    // A directory that cannot be opened gives an empty loop and sets ec, so the failure is noticed
    // only here.
    if (ec) throw std::runtime_error("cannot read the translation tables in " + dir.string());
    // A directory listing has no fixed order. Sorting makes the result repeatable: when two files
    // give the same key and language, the one whose path sorts last wins.
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        json j = read_json(f);
        if (!j.is_object()) throw std::runtime_error("broken translation table " + f.string());
        for (const auto& [key, texts] : j.items()) {
            if (!texts.is_object())
                throw std::runtime_error("broken translation entry " + key + " in " + f.string());
            auto& rec = tr.table_[key];
            // A text that is not a string is skipped and leaves whatever an earlier file stored
            // for that language.
            for (const auto& [lang, text] : texts.items())
                if (text.is_string()) rec[lang] = text.get<std::string>();
        }
    }
    // Loaded last, so an overlay's text replaces one that the main tables gave for the same key
    // and language.
    tr.load_overlays((fs::path(base_dir) / "i18n_locales").string());
    return tr;
}

void Translations::load_overlays(const std::string& dir) {
    std::error_code ec;
    // Having no overlay folder is normal, unlike a missing i18n folder.
    if (!fs::is_directory(dir, ec)) return;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().extension() == ".json") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        // The file name gives the language, so the content is one level flatter than in the main
        // tables: uz.json maps each key directly to its Uzbek text.
        std::string code = f.stem().string();
        const LangMeta* meta = nullptr;
        for (const auto& m : kLangMeta)
            if (code == m.code) meta = &m;
        // Files for the built-in languages are skipped, so an overlay cannot change their texts.
        if (!meta || code == "tk" || code == "ru" || code == "en") continue;
        json j = read_json(f);
        if (j.is_discarded() || !j.is_object() || j.empty()) continue;
        for (const auto& [key, text] : j.items())
            if (text.is_string()) table_[key][code] = text.get<std::string>();
        // A language is offered only after its file has passed the checks above. The test keeps a
        // code from being listed twice.
        if (!is_language(code))
            languages_.push_back({code, meta->name, meta->short_label, meta->rtl});
    }
}

// An exact test without the English fallback of t: false here does not mean that t would return
// the bare key.
bool Translations::has(std::string_view key, std::string_view lang) const {
    auto it = table_.find(std::string(key));
    return it != table_.end() && it->second.count(std::string(lang));
}

std::vector<std::string> Translations::keys_with_prefix(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const auto& [key, texts] : table_)
        if (key.compare(0, prefix.size(), prefix) == 0) out.push_back(key);
    std::sort(out.begin(), out.end());
    return out;
}

// For "uz", a key that has only tk and en texts gives the English one; a key with neither uz nor
// en gives the key itself, even if tk has a text.
std::string Translations::t(std::string_view key, std::string_view lang) const {
    auto it = table_.find(std::string(key));
    if (it == table_.end()) return std::string(key);
    const auto& rec = it->second;
    if (auto l = rec.find(std::string(lang)); l != rec.end()) return l->second;
    if (auto en = rec.find("en"); en != rec.end()) return en->second;
    return std::string(key);
}

std::string Translations::t(std::string_view key, std::string_view lang,
                            const FmtArgs& args) const {
    std::string text = t(key, lang);
    // Without arguments nothing is formatted, so doubled braces stay doubled.
    if (args.empty()) return text;
    auto filled = format_named(text, args);
    // When a placeholder cannot be filled, the text is shown with its braces rather than failing
    // the page.
    return filled ? *filled : text;
}

// The chart's label wins over the stored name passed as fallback. An account without a label shows
// the fallback, or its code when that is empty too.
std::string Translations::coa_name(std::string_view code, std::string_view fallback,
                                   std::string_view lang) const {
    if (code.empty()) return std::string(fallback);
    // An account the chart gives no labels for shows its stored name.
    const storage::chart::Account* a = storage::chart::find(code);
    if (!a || a->name_tk.empty())
        return fallback.empty() ? std::string(code) : std::string(fallback);
    if (lang == "tk") return std::string(a->name_tk);
    if (lang == "ru") return std::string(a->name_ru);
    return std::string(a->name);  // any other language shows the English text
}

// The match ignores ASCII case, so "Cash" gives "наличные" for ru. An unknown word comes back in
// its own spelling.
std::string Translations::account_kind(std::string_view kind, std::string_view lang) const {
    if (kind.empty()) return "";
    auto it = account_kinds().find(util::to_lower_ascii(kind));
    if (it == account_kinds().end()) return std::string(kind);
    return pick(it->second, lang);
}

// The comparison is exact: "RU" does not match "ru", which is why request_lang lowers the
// browser's tags first.
bool Translations::is_language(std::string_view code) const {
    return std::any_of(languages_.begin(), languages_.end(),
                       [&](const Language& l) { return l.code == code; });
}

std::string Translations::request_lang(std::string_view session_lang,
                                       std::string_view accept_language) const {
    if (!session_lang.empty() && is_language(session_lang)) return std::string(session_lang);
    // The first listed tag that is a loaded language wins; the q weights are cut off and not
    // compared. Without a Turkish overlay, "tr-TR,ru;q=0.9" is tried as "tr", which fails, and
    // then as "ru", which is returned.
    for (const auto& part : util::split(accept_language, ',')) {
        std::string tag = util::trim(std::string_view(part).substr(0, part.find(';')));
        tag = util::to_lower_ascii(tag.substr(0, tag.find('-')));
        if (!tag.empty() && is_language(tag)) return tag;
    }
    return kDefaultLang;
}

}  // namespace qm::app
