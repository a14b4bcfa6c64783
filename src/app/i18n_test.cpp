/*
 * Checks the translation tables through their public lookups: completeness against a list of keys,
 * placeholder filling, account names, choice of request language and overlay files. The first four
 * tests read one shared table set loaded from the real resources, while the overlay test builds a
 * temporary folder and loads its own. The expected strings are the real texts, so rewording a
 * table entry means changing them here too.
 */
#include "app/i18n.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing.h"

using namespace qm;
using namespace qm::app;
namespace fs = std::filesystem;

namespace {

// Loaded on the first call and kept until the program ends, so the tables are parsed once; the
// const reference keeps one test from changing them for the next.
const Translations& base() {
    static const Translations tr = Translations::load(test::resources_dir());
    return tr;
}

// A resources folder with the real tables and the given overlays.
struct OverlayBase {
    test::TempDir dir;
    explicit OverlayBase(const std::map<std::string, std::string>& overlays) {
        fs::create_symlink(test::resources_dir() + "/i18n", dir.file("i18n"));
        fs::create_directories(dir.file("i18n_locales"));
        // The map key is the file name and the value its raw text, so a test can supply broken
        // JSON or a wrong extension.
        for (const auto& [name, text] : overlays)
            std::ofstream(dir.file("i18n_locales/" + name)) << text;
    }
};

}  // namespace

TEST(Translations, EveryListedKeyHasAllThreeLanguages) {
    std::ifstream keys(std::string(QM_SOURCE_DIR) + "/src/app/testdata/i18n_keys.txt");
    std::string key;
    int n = 0;
    // Keys are split on whitespace. If the list cannot be opened, the loop never runs and the
    // count checks below fail with n at 0.
    while (keys >> key) {
        ++n;
        for (const char* lang : {"tk", "ru", "en"}) {
            EXPECT_TRUE(base().has(key, lang)) << key << " / " << lang;
            EXPECT_FALSE(base().t(key, lang).empty()) << key;
        }
    }
    // Every key of the tables is listed, so a key that disappears is noticed.
    EXPECT_GT(n, 1600);
    // With all listed keys found, equal counts mean the tables hold no unlisted key; a key listed
    // twice would also fail here.
    EXPECT_EQ(base().size(), static_cast<size_t>(n));
}

TEST(Translations, FixedTextsAndPlaceholders) {
    const auto& tr = base();
    EXPECT_EQ(tr.t("set.saved", "en"), "Settings saved");
    EXPECT_EQ(tr.t("grp.admin", "tk"), "Dolandyryş");
    EXPECT_EQ(tr.t("grp.reports", "ru"), "Отчёты");
    EXPECT_EQ(tr.t("floor.area_default", "en"), "Main room");
    // An unknown key comes back as itself, which is why the completeness test asks has() as well
    // as checking for empty text.
    EXPECT_EQ(tr.t("no.such.key", "ru"), "no.such.key");
    EXPECT_EQ(tr.t("wel.fnb_seeded", "en", {{"n", "3"}}), "Added 3 starter menu items");
    // A placeholder without a value of its own name stays in the text as written.
    EXPECT_EQ(tr.t("wel.fnb_seeded", "en"), "Added {n} starter menu items");
    EXPECT_EQ(tr.t("wel.fnb_seeded", "en", {{"m", "3"}}), "Added {n} starter menu items");
    EXPECT_EQ(tr.t("recipe.err_unknown_unit", "en", {{"unit", "cup"}}),
              "Unit cup is not supported for recipe conversion.");
    EXPECT_EQ(tr.t("set.saved", "xx"), "Settings saved");  // unknown language: English

    EXPECT_EQ(format_named("{a} and {{b}}", {{"a", "1"}}), "1 and {b}");
    EXPECT_FALSE(format_named("stray } brace", {{"a", "1"}}));
    EXPECT_FALSE(format_named("open { brace", {{"a", "1"}}));
}

TEST(Translations, AccountNamesAndKinds) {
    const auto& tr = base();
    EXPECT_EQ(tr.coa_name("1300", "x", "ru"), "Запасы (FIFO)");
    // The fallback order is translated name, then stored name, then the code itself.
    EXPECT_EQ(tr.coa_name("5100", "Stored name", "ru"), "Stored name");
    EXPECT_EQ(tr.coa_name("5100", "", "ru"), "5100");
    EXPECT_EQ(tr.coa_name("", "fb", "en"), "fb");
    EXPECT_EQ(tr.coa_name("4000", "x", "de"), "Sales revenue");
    EXPECT_EQ(tr.account_kind("CASH", "tk"), "nagt");
    EXPECT_EQ(tr.account_kind("card", "ru"), "карта");
    EXPECT_EQ(tr.account_kind("wallet", "ru"), "wallet");
    EXPECT_EQ(tr.account_kind("", "ru"), "");
}

TEST(Translations, RequestLanguage) {
    const auto& tr = base();
    EXPECT_EQ(tr.request_lang("", "ru-RU,ru;q=0.9,en;q=0.8"), "ru");
    EXPECT_EQ(tr.request_lang("", "fr-FR"), "tk");
    // Region, weight and letter case are ignored, so "EN-gb;q=0.5" counts as en once fr has been
    // passed over.
    EXPECT_EQ(tr.request_lang("", "fr-FR, EN-gb;q=0.5"), "en");
    EXPECT_EQ(tr.request_lang("en", "ru"), "en");
    EXPECT_EQ(tr.request_lang("de", "ru"), "ru");  // a session choice that is not a language
    EXPECT_EQ(tr.request_lang("", ""), "tk");
    EXPECT_EQ(tr.request_lang("", ";;,,-"), "tk");
}

TEST(Translations, OverlaysAddLanguagesButNeverReplaceBaseOnes) {
    OverlayBase b(
        {{"de.json", R"({"set.saved": "Einstellungen gespeichert", "x.new": "Neu", "bad": 5})"},
         {"en.json", R"({"set.saved": "HACKED"})"},
         {"xx.json", R"({"set.saved": "xx"})"},
         {"ar.json", R"({"set.saved": "تم الحفظ"})"},
         {"fr.json", "{not json"},
         {"es.json", "{}"},
         {"tr.txt", R"({"set.saved": "no"})"}});
    Translations tr = Translations::load(b.dir.path());
    EXPECT_EQ(tr.t("set.saved", "de"), "Einstellungen gespeichert");
    EXPECT_EQ(tr.t("flash.saved", "de"), "Saved");  // missing keys fall back to English
    EXPECT_EQ(tr.t("x.new", "de"), "Neu");
    EXPECT_EQ(tr.t("set.saved", "en"), "Settings saved");
    EXPECT_TRUE(tr.is_language("de"));
    EXPECT_TRUE(tr.is_language("ar"));
    for (const char* no : {"xx", "fr", "es", "tr"})
        EXPECT_FALSE(tr.is_language(no)) << no;
    bool ar_rtl = false;
    // ar_rtl starts as false, so a missing "ar" entry fails the check as well.
    for (const auto& l : tr.languages())
        if (l.code == "ar") ar_rtl = l.rtl;
    EXPECT_TRUE(ar_rtl);
    EXPECT_EQ(tr.languages().front().code, "tk");
}
