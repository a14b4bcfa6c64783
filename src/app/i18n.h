// Translations: the table of interface texts by dotted key and language, the chart of
// accounts and money-account kind names, and the rule that picks a request's language.
// Built once at load from data files beside the program; only read afterwards, so one
// instance is shared by every request thread without locking.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qm::app {

inline constexpr const char* kDefaultLang = "tk";

struct Language {
    std::string code, name, short_label;
    bool rtl = false;
};

using FmtArgs = std::map<std::string, std::string>;

// Fills named placeholders ("{n}") the way the texts are written: "{{" and "}}" stand for
// braces; a placeholder without a value or a stray brace makes it fail (nullopt).
std::optional<std::string> format_named(std::string_view text, const FmtArgs& args);

class Translations {
  public:
    // Reads base/i18n/*.json (key -> {lang: text}) and the overlays in base/i18n_locales.
    static Translations load(const std::string& base_dir);

    // The text of `key` in `lang`, else English, else the key; placeholders filled when
    // `args` is given (the unfilled text when filling fails).
    std::string t(std::string_view key, std::string_view lang) const;
    std::string t(std::string_view key, std::string_view lang, const FmtArgs& args) const;
    bool has(std::string_view key, std::string_view lang) const;
    // Every key that starts with `prefix`, sorted (a page that ships a family of messages,
    // such as every refusal a script may meet, to its script).
    std::vector<std::string> keys_with_prefix(std::string_view prefix) const;
    size_t size() const { return table_.size(); }

    std::string coa_name(std::string_view code, std::string_view fallback,
                         std::string_view lang) const;
    std::string account_kind(std::string_view kind, std::string_view lang) const;

    const std::vector<Language>& languages() const { return languages_; }
    bool is_language(std::string_view code) const;
    // The request's language: the session's choice when it is a known language, else the
    // first known language of Accept-Language, else Turkmen.
    std::string request_lang(std::string_view session_lang, std::string_view accept_language) const;

  private:
    void load_overlays(const std::string& dir);

    std::unordered_map<std::string, std::unordered_map<std::string, std::string>> table_;
    std::vector<Language> languages_;
};

}  // namespace qm::app
