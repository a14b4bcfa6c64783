/*
 * Turns an opening stock sheet into a plan and, later, the plan into items and stock lots.
 * check_opening_stock reads the sheet and the shop's data, sorts good rows from bad and returns
 * the plan as JSON without writing. confirm_opening_stock_in_tx takes that text back, tests it
 * again against the shop as it now stands, writes the lots and rebuilds the ledger. It must run
 * inside the caller's transaction, because a refusal halfway through is an exception and relies on
 * the rollback to remove the rows already written.
 */
#include "imports/opening_stock.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <set>

#include "inventory/items.h"
#include "inventory/lots.h"
#include "money/currency.h"
#include "money/period.h"
#include "reports/gl_rebuild.h"
#include "storage/connection.h"
#include "util/errors.h"
#include "util/money.h"
#include "util/strict.h"
#include "util/text.h"

namespace qm::imports {

using nlohmann::json;

// The first text in each entry is the key used in the code and in the oimp.col_ messages; the next
// three are the labels in English, Russian and Turkmen. column_key accepts all four.
const std::vector<ImportColumn> kOpeningColumns = {
    {"name", "name", "название", "ady", true},
    {"barcode", "barcode", "штрихкод", "barkod", false},
    {"uom", "unit", "ед_изм", "ölçeg", false},
    {"qty", "quantity", "количество", "mukdar", true},
    {"unit_cost", "unit_cost", "себестоимость", "öz_baha", true},
    {"retail", "sell_price", "цена_продажи", "satyş_bahasy", false},
    {"wholesale", "wholesale_price", "опт_цена", "lomaý_bahasy", false},
    {"warehouse_code", "warehouse_code", "склад_код", "ammar_kody", false},
};

namespace {

// Brings a header and a label to the same form: stars removed wherever they stand, ends trimmed,
// letter case folded. Thus «★ Quantity» and «quantity» compare equal.
std::string header_form(std::string_view s) {
    std::string t(s);
    for (const char* mark : {"★", "*"})
        t = util::replace_all(std::move(t), mark, "");
    return util::fold(util::trim(t));
}

// Quantities, costs and prices far beyond any real shop are refused like junk: they would
// only overflow the totals.
constexpr double kMaxAmount = 1e12;

// The finite test also turns away NaN and infinity. The limit is on the size, so large negative
// values fail too; the sign is left to the caller.
bool sane(double v) {
    return std::isfinite(v) && std::fabs(v) <= kMaxAmount;
}

struct Warehouses {
    std::map<std::string, int64_t> by_code;  // upper-case code → id
    std::map<int64_t, std::string> names;
    std::optional<int64_t> fallback;  // MAIN, else the first active one
};

// Rows come in order of id and emplace keeps the first, so if two codes differ only in case or
// outer spaces the lower id wins. With no active warehouse at all, fallback stays empty.
Warehouses active_warehouses(storage::Db& c) {
    Warehouses w;
    storage::Stmt s(c, "SELECT id, code, name FROM warehouse WHERE active = 1 ORDER BY id");
    while (s.step()) {
        const std::string code = util::to_upper_ascii(util::trim(s.text(1)));
        w.by_code.emplace(code, s.i64(0));
        w.names.emplace(s.i64(0), s.text(2));
        if (!w.fallback) w.fallback = s.i64(0);
    }
    if (auto main = w.by_code.find("MAIN"); main != w.by_code.end()) w.fallback = main->second;
    return w;
}

// The active items by barcode and by folded name (SQLite's lower() knows ASCII only, and
// names are Turkmen and Russian too); the first by id wins.
struct ItemIndex {
    std::map<std::string, int64_t> by_barcode, by_name;
};

ItemIndex active_items(storage::Db& c) {
    ItemIndex x;
    storage::Stmt s(c, "SELECT id, name, barcode FROM item WHERE active = 1 ORDER BY id");
    while (s.step()) {
        // Folding happens here and again on the imported name, so both sides of the lookup have
        // the same form.
        x.by_name.try_emplace(util::fold(util::trim(s.text(1))), s.i64(0));
        if (auto b = s.opt_text(2); b && !b->empty()) x.by_barcode.try_emplace(*b, s.i64(0));
    }
    return x;
}

std::set<std::string> known_units(storage::Db& c) {
    std::set<std::string> out;
    storage::Stmt s(c, "SELECT code FROM uom");
    while (s.step())
        out.insert(s.text(0));
    return out;
}

// Turns an index in the grid into the row number the user sees in the spreadsheet: index 1, the
// first row under the header, is «2».
std::string ln(size_t r) {
    return std::to_string(r + 1);
}

}  // namespace

// Gives the inner key for a header cell, such as qty for «★ quantity» or «количество», and an
// empty string for a blank or unknown header, which the caller then ignores.
std::string column_key(const std::vector<ImportColumn>& columns, const CellValue& header) {
    const std::string h = header_form(cell_text(header));
    if (h.empty()) return {};
    for (const auto& col : columns)
        for (const char* label : {col.key, col.en, col.ru, col.tk})
            if (h == header_form(label)) return col.key;
    return {};
}

// The names are tried in the order given, and a renamed sheet falls back to the first in the book.
// The book must hold at least one sheet, and the returned reference lives as long as the book
// does.
const SheetGrid& import_sheet(const Workbook& book, const std::vector<std::string>& names) {
    for (const auto& n : names)
        if (const SheetGrid* s = book.sheet(n)) return *s;
    return book.sheets.front();
}

std::optional<std::string> cutover_problem(storage::Db& c, const std::string& cutover,
                                           const Tr& t) {
    if (!util::parse_iso_date(cutover)) return t("oimp.e_cutover", {});
    // ISO dates sort as text in the order of the calendar, so strings can be compared once the
    // date is known to be valid. The lock day itself is still closed.
    if (auto lock = money::books_locked_before(c); lock && cutover <= *lock)
        return t("oimp.e_locked", {{"lock", *lock}});
    return std::nullopt;
}

// Faults of the sheet as a whole go to fatal and end the check; faults of a row go to notes and
// drop that row alone. plan_json is filled just when at least one row is good.
OpeningCheck check_opening_stock(storage::Db& c, const Workbook& book, const std::string& cutover,
                                 const Tr& t) {
    OpeningCheck out;
    const SheetGrid& sheet =
        import_sheet(book, {"Opening inventory", "Начальные остатки", "Başlangyç haryt"});
    if (sheet.rows.size() < 2) {
        out.fatal.push_back(t("oimp.e_empty", {}));
        return out;
    }
    // Maps a key to its column index. If a header appears twice, try_emplace keeps the leftmost.
    std::map<std::string, size_t> col;
    for (size_t i = 0; i < sheet.rows[0].size(); ++i)
        if (auto k = column_key(kOpeningColumns, sheet.rows[0][i]); !k.empty())
            col.try_emplace(k, i);
    if (!col.count("name")) {
        out.fatal.push_back(t("oimp.e_header", {}));
        return out;
    }
    if (sheet.cut) out.notes.push_back(t("oimp.w_cut", {}));

    const Warehouses wh = active_warehouses(c);
    const std::set<std::string> units = known_units(c);
    const ItemIndex items = active_items(c);
    // A column the sheet lacks reads as a blank cell, so the checks below need no case for it. The
    // empty value is static because a reference to it is returned.
    auto cell = [&](size_t r, const char* key) -> const CellValue& {
        static const CellValue empty;
        auto it = col.find(key);
        return it == col.end() ? empty : sheet.at(r, it->second);
    };
    // Where each barcode and name first appeared in this sheet, as grid indexes. Rows refused for
    // another fault are recorded too, so a later repeat still points back to them.
    std::map<std::string, size_t> seen_barcode, seen_name;
    json rows = json::array();
    for (size_t r = 1; r < sheet.rows.size(); ++r) {
        // Only recognised columns count: a row with text in other columns alone is passed over
        // without a note.
        bool blank = true;
        for (const auto& [k, i] : col)
            if (!cell_text(sheet.at(r, i)).empty()) blank = false;
        if (blank) continue;
        const std::map<std::string, std::string> at{{"ln", ln(r)}};
        std::vector<std::string> problems;
        const std::string name = util::utf8_prefix(cell_text(cell(r, "name")), 200);
        if (name.empty()) problems.push_back(t("oimp.e_name", at));
        bool given = false;
        // given tells an unreadable cell from an empty one: «ten» is reported as not a number,
        // while a blank cell or 0 gets the message that quantity must be greater than 0.
        auto qty = cell_number(cell(r, "qty"), &given);
        if (given && !qty)
            problems.push_back(t("oimp.e_qty_nan", at));
        else if (!qty || !sane(*qty) || *qty <= 0)
            problems.push_back(t("oimp.e_qty", at));
        auto cost = cell_number(cell(r, "unit_cost"), &given);
        if (given && !cost)
            problems.push_back(t("oimp.e_cost_nan", at));
        else if (!cost || !sane(*cost) || *cost < 0)
            problems.push_back(t("oimp.e_cost", at));
        std::optional<double> prices[2];
        const char* price_keys[2] = {"retail", "wholesale"};
        for (int i = 0; i < 2; ++i) {
            prices[i] = cell_number(cell(r, price_keys[i]), &given);
            // Prices are optional: a blank cell is no fault and goes into the plan as null.
            if (given && (!prices[i] || !sane(*prices[i]) || *prices[i] < 0))
                problems.push_back(
                    t("oimp.e_price",
                      {{"ln", ln(r)}, {"label", t(std::string("oimp.col_") + price_keys[i], {})}}));
        }
        std::string uom = util::to_lower_ascii(util::trim(cell_text(cell(r, "uom"))));
        if (uom.empty()) uom = "pcs";
        if (!units.count(uom)) problems.push_back(t("oimp.e_unit", {{"ln", ln(r)}, {"uom", uom}}));
        // A blank code takes the fallback silently; an unknown one takes it with a note that names
        // the warehouse used. The row is refused only if the shop has no active warehouse.
        const std::string wcode = util::to_upper_ascii(cell_text(cell(r, "warehouse_code")));
        std::optional<int64_t> wh_id;
        if (auto it = wh.by_code.find(wcode); !wcode.empty() && it != wh.by_code.end())
            wh_id = it->second;
        else
            wh_id = wh.fallback;
        if (!wh_id)
            problems.push_back(t("oimp.e_no_wh", at));
        else if (!wcode.empty() && !wh.by_code.count(wcode))
            out.notes.push_back(
                t("oimp.w_wh", {{"ln", ln(r)}, {"code", wcode}, {"main", wh.names.at(*wh_id)}}));
        const std::string barcode = util::utf8_prefix(cell_text(cell(r, "barcode")), 64);
        std::optional<int64_t> existing;
        // The barcode decides first, and the name is tried when the barcode is blank or unknown.
        // No match leaves existing empty, which makes the row a new item.
        if (auto it = items.by_barcode.find(barcode);
            !barcode.empty() && it != items.by_barcode.end())
            existing = it->second;
        else if (auto n = items.by_name.find(util::fold(name));
                 !name.empty() && n != items.by_name.end())
            existing = n->second;
        if (!barcode.empty()) {
            auto [it, first] = seen_barcode.try_emplace(barcode, r);
            if (!first)
                problems.push_back(
                    t("oimp.e_dup", {{"ln", ln(r)}, {"name", barcode}, {"first", ln(it->second)}}));
        }
        if (!name.empty()) {
            auto [it, first] = seen_name.try_emplace(util::fold(name), r);
            // A repeated name counts as a duplicate only when this row has no barcode, so items
            // that share a name but have their own barcodes can stand in one sheet.
            if (!first && barcode.empty())
                problems.push_back(
                    t("oimp.e_dup", {{"ln", ln(r)}, {"name", name}, {"first", ln(it->second)}}));
        }
        if (!problems.empty()) {
            out.notes.insert(out.notes.end(), problems.begin(), problems.end());
            continue;
        }
        // Rounded to cents by row before summing, as the confirmation does, so both arrive at the
        // same total. For example, 2.5 × 10.5 adds 26.25.
        const double value = util::round_cents(*qty * *cost);
        out.total += value;
        (existing ? out.exist_n : out.new_n)++;
        json row = {{"row", r + 1},
                    {"name", name},
                    {"barcode", barcode},
                    {"uom", uom},
                    {"qty", *qty},
                    {"unit_cost", *cost},
                    {"wh_id", *wh_id},
                    {"value", value},
                    {"existing_id", existing ? json(*existing) : json(nullptr)}};
        row["retail"] = prices[0] ? json(*prices[0]) : json(nullptr);
        row["wholesale"] = prices[1] ? json(*prices[1]) : json(nullptr);
        rows.push_back(std::move(row));
    }
    // With no good row there is nothing to preview, so the notes collected become the errors
    // shown. If there are none, the rows were all blank and a general message stands in.
    if (rows.empty()) {
        out.fatal = out.notes;
        if (out.fatal.empty()) out.fatal.push_back(t("oimp.e_none", {}));
        out.notes.clear();
        return out;
    }
    out.total = util::round_cents(out.total);
    out.plan_json = json{{"cutover", cutover}, {"rows", std::move(rows)}}.dump();
    return out;
}

// Repeats the checks because items, units, warehouses and the period lock may have changed since
// the preview. The token claim is the caller's task and comes before this.
OpeningDone confirm_opening_stock_in_tx(storage::Db& c, std::optional<int64_t> user_id,
                                        const std::string& plan_json, const Tr& t) {
    // Parsing without exceptions gives a discarded value for bad JSON, which is not an object and
    // so is refused by the next test.
    json plan = json::parse(plan_json, nullptr, false);
    if (!plan.is_object() || !plan.contains("rows") || !plan["rows"].is_array() ||
        !plan.contains("cutover") || !plan["cutover"].is_string())
        throw HttpError(400, t("oimp.e_plan", {}));
    if (plan["rows"].empty()) throw HttpError(400, t("oimp.e_nothing", {}));
    OpeningDone done;
    done.cutover = plan["cutover"].get<std::string>();
    if (auto p = cutover_problem(c, done.cutover, t)) throw HttpError(400, *p);
    const Warehouses wh = active_warehouses(c);
    const std::set<std::string> units = known_units(c);
    const double rate = money::secondary_rate(c, done.cutover);
    for (const auto& row : plan["rows"]) {
        // Throws, so the lines after a call to it can rely on the value just tested. The message
        // uses the spreadsheet row from the plan, or «?» if that is missing.
        auto stale = [&](const char* what) {
            const std::string r = row.contains("row") && row["row"].is_number_integer()
                                      ? std::to_string(row["row"].get<int64_t>())
                                      : "?";
            throw HttpError(400, t("oimp.e_stale", {{"ln", r}, {"what", what}}));
        };
        if (!row.is_object()) throw HttpError(400, t("oimp.e_plan", {}));
        auto num = [&](const char* k) -> std::optional<double> {
            if (!row.contains(k) || !row[k].is_number()) return std::nullopt;
            double v = row[k].get<double>();
            return sane(v) ? std::optional<double>(v) : std::nullopt;
        };
        auto text = [&](const char* k) {
            return row.contains(k) && row[k].is_string() ? util::trim(row[k].get<std::string>())
                                                         : std::string();
        };
        const std::string name = text("name"), barcode = text("barcode"), uom = text("uom");
        auto qty = num("qty"), cost = num("unit_cost");
        if (name.empty() || util::utf8_length(name) > 200) stale("name");
        if (!qty || *qty <= 0 || !cost || *cost < 0) stale("qty/unit_cost");
        if (!units.count(uom)) stale("uom");
        // wh.names holds active warehouses alone, so one closed since the preview is refused here
        // instead of being replaced by the fallback.
        if (!row.contains("wh_id") || !row["wh_id"].is_number_integer() ||
            !wh.names.count(row["wh_id"].get<int64_t>()))
            stale("warehouse");
        std::optional<double> prices[2];
        const char* price_keys[2] = {"retail", "wholesale"};
        for (int i = 0; i < 2; ++i) {
            if (row.contains(price_keys[i]) && !row[price_keys[i]].is_null()) {
                prices[i] = num(price_keys[i]);
                if (!prices[i] || *prices[i] < 0) stale(price_keys[i]);
            }
        }
        int64_t item_id = 0;
        if (row.contains("existing_id") && !row["existing_id"].is_null()) {
            if (!row["existing_id"].is_number_integer()) stale("item");
            item_id = row["existing_id"].get<int64_t>();
            if (!c.scalar_i64("SELECT 1 FROM item WHERE id = ? AND active = 1", item_id))
                stale("item");
            // Index 0 is the retail price and 1 the wholesale. A price left blank keeps what the
            // item already has, whereas a new item below gets 0.
            for (int i = 0; i < 2; ++i)
                if (prices[i]) {
                    c.run(std::string("UPDATE item SET ") + (i ? "wholesale_tmt" : "retail_tmt") +
                              " = ? WHERE id = ?",
                          *prices[i], item_id);
                }
            if (prices[0] || prices[1])
                storage::write_audit(c, user_id, "price_update", "item", item_id,
                                     "via opening stock import");
        } else {
            inventory::ItemInput in;
            in.name = name;
            if (!barcode.empty()) in.barcode = barcode;
            in.uom = uom;
            in.retail_tmt = prices[0].value_or(0);
            in.wholesale_tmt = prices[1].value_or(0);
            item_id = inventory::save_item_in_tx(c, user_id, in);
            ++done.created_items;
        }
        inventory::NewLot lot;
        lot.item_id = item_id;
        lot.warehouse_id = row["wh_id"].get<int64_t>();
        lot.qty = *qty;
        lot.unit_cost_tmt = *cost;
        // The foreign cost is kept to four decimals: a cost of 10 at a rate of 3.5 gives 2.8571.
        // The test on rate guards the division.
        lot.unit_cost_usd = rate > 0 ? std::round(*cost / rate * 10000.0) / 10000.0 : *cost;
        lot.fx_rate = rate;
        lot.received_at = done.cutover;
        lot.is_seed = true;
        lot.notes = "Opening inventory import";
        inventory::create_lot_in_tx(c, lot);
        ++done.lots;
        done.total += util::round_cents(*qty * *cost);
    }
    done.total = util::round_cents(done.total);
    // Runs once, after the last lot, so that the ledger is rebuilt from all the new lots together.
    // If the check that follows finds it unsound, the exception undoes the whole import.
    reports::rebuild_gl_from_sources(c);
    try {
        reports::assert_gl_rebuild_sound(c);
    } catch (const HttpError& e) {
        throw HttpError(400, t("oimp.e_books", {{"reason", e.detail()}}));
    }
    // One entry for the whole import, so it carries id 0 in place of a single lot's.
    storage::write_audit(c, user_id, "opening_import", "lot", 0,
                         std::to_string(done.lots) + " lots, " +
                             std::to_string(done.created_items) + " new items, total " +
                             util::two_decimals(done.total));
    return done;
}

}  // namespace qm::imports
