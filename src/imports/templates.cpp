/*
 * Builds two spreadsheets in memory and returns their bytes, one for opening stock and one for
 * contacts. Both take their headers from the import's own column table through label(), which puts
 * a star before required columns, then add example rows and a sheet of instructions. The opening
 * stock workbook also reads the database, for the base currency and for the list of active
 * warehouses.
 */
#include "imports/templates.h"

#include "money/currency.h"
#include "util/xlsx.h"

namespace qm::imports {

namespace {

// Falls back to English for a language other than "ru" or "tk", an empty one included.
const char* label(const ImportColumn& col, const std::string& lang) {
    return lang == "ru" ? col.ru : lang == "tk" ? col.tk : col.en;
}

}  // namespace

std::string opening_stock_template(storage::Db& c, const std::string& lang, const Tr& t) {
    util::xlsx::Options opts;
    opts.base_code = money::cur_primary(c);
    util::xlsx::Workbook wb(opts);
    const char* title = lang == "ru"   ? "Начальные остатки"
                        : lang == "tk" ? "Başlangyç haryt"
                                       : "Opening inventory";
    auto& sheet = wb.add_sheet(title);
    std::vector<util::xlsx::Column> cols;
    for (const auto& col : kOpeningColumns)
        cols.push_back(
            {std::string(col.required ? "★ " : "") + label(col, lang), 18, util::xlsx::Num::none});
    util::xlsx::Table table(sheet, 0, cols, false);
    // Cells go in by position, so this row has to follow the order of kOpeningColumns; the eighth
    // cell is deliberately empty.
    table.row({std::string(t("oimp.tpl_example", {})), std::string("4600000000017"),
               std::string("pcs"), 120.0, 38.0, 55.0, 50.0, util::xlsx::Cell{}});

    auto& guide = wb.add_sheet(lang == "ru"   ? "Инструкция"
                               : lang == "tk" ? "Görkezme"
                                              : "Instructions");
    util::xlsx::Table help(guide, 0, {{t("oimp.tpl_column", {}), 22}, {t("oimp.tpl_what", {}), 92}},
                           false);
    // The message key is built from the column key, so a column added to kOpeningColumns also
    // needs its "oimp.tpl_" text.
    for (const auto& col : kOpeningColumns)
        help.row({std::string(col.required ? "★ " : "") + label(col, lang),
                  t(std::string("oimp.tpl_") + col.key, {})});
    help.row({t("oimp.tpl_posts_title", {}), t("oimp.tpl_posts", {})});

    auto& whs = wb.add_sheet("Warehouses");
    util::xlsx::Table list(whs, 0, {{"code", 16}, {"name", 32}}, true);
    storage::Stmt s(c, "SELECT code, name FROM warehouse WHERE active = 1 ORDER BY id");
    while (s.step())
        list.row({s.text(0), s.text(1)});
    return wb.finish();
}

}  // namespace qm::imports

namespace qm::imports {

std::string contacts_template(const std::string& lang, const Tr& t) {
    util::xlsx::Workbook wb;
    auto& sheet = wb.add_sheet("Contacts");
    std::vector<util::xlsx::Column> cols;
    for (const auto& col : kContactColumns)
        cols.push_back(
            {std::string(col.required ? "★ " : "") + label(col, lang), 20, util::xlsx::Num::none});
    util::xlsx::Table table(sheet, 0, cols, false);
    // Six cells by position, in the order of kContactColumns.
    table.row({std::string("C"), t("cimp.tpl_customer", {}), std::string("+993 12 000000"),
               std::string(""), std::string(""), 1200.0});
    table.row({std::string("S"), t("cimp.tpl_supplier", {}), std::string(""), std::string(""),
               std::string(""), 800.0});
    auto& guide = wb.add_sheet("Instructions");
    util::xlsx::Table help(guide, 0, {{t("oimp.tpl_column", {}), 22}, {t("oimp.tpl_what", {}), 90}},
                           false);
    // These keys are listed by hand, not taken from kContactColumns; "type" gives the pair
    // cimp.tpl_h_type (heading) and cimp.tpl_type (text).
    for (const char* key : {"type", "name", "details", "opening_balance"})
        help.row({t(std::string("cimp.tpl_h_") + key, {}), t(std::string("cimp.tpl_") + key, {})});
    return wb.finish();
}

}  // namespace qm::imports
