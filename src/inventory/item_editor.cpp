/*
 * Builds the JSON the item page is drawn from and replaces an item's recipe. item_editor reads the
 * item first, so a missing one ends in 404 before the other queries run, then hangs one section
 * after another on a single object. The purchase and sale arrays are read once and passed on to
 * the functions that compute figures from them, so those must run after the lists are filled.
 * save_recipe_in_tx is the function that writes; it opens no transaction and leaves rollback to
 * its caller.
 */
#include "inventory/item_editor.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <set>

#include "app/paging.h"
#include "inventory/item_images.h"
#include "inventory/items.h"
#include "inventory/units.h"
#include "storage/connection.h"
#include "util/errors.h"
#include "util/money.h"
#include "util/numbers.h"
#include "util/strict.h"
#include "util/text.h"

namespace qm::inventory {

using nlohmann::json;
using storage::Db;
using storage::Stmt;

namespace {

// The largest quantity of one ingredient per unit sold; anything above is a typing slip.
constexpr double kMaxRecipeQty = 1'000'000;

// Picks the getter read_row uses for a column: i for a 64-bit integer, f for a double, s for text.
enum class Col { i, f, s };
struct Field {
    const char* name;
    Col type;
};

// One row as a JSON object, read by column name with the types the page expects.
json read_row(const Stmt& st, std::initializer_list<Field> fields) {
    json out = json::object();
    for (const auto& f : fields) {
        // Columns are found by name, so their order in the SELECT does not matter, but a name here
        // must match a column or an AS alias of the query.
        const int i = st.index(f.name);
        // NULL is tested before the typed read, so the page gets the key with a JSON null and can
        // tell "no value" from zero or empty text.
        if (st.is_null(i)) {
            out[f.name] = nullptr;
            continue;
        }
        switch (f.type) {
            case Col::i:
                out[f.name] = st.i64(i);
                break;
            case Col::f:
                out[f.name] = st.f64(i);
                break;
            case Col::s:
                out[f.name] = st.text(i);
                break;
        }
    }
    return out;
}

// Amounts as the page prints them, beside the numbers: "<name>_fmt", empty for none.
void add_money(json& r, std::initializer_list<const char*> names) {
    for (const char* n : names) {
        // On a non-const object, operator[] adds a missing name as null, so a name the row lacks
        // gives an empty "_fmt" instead of an exception. The reference stays good while the "_fmt"
        // key is inserted, because a json object is a std::map by default.
        const json& v = r[n];
        r[std::string(n) + "_fmt"] =
            v.is_number() ? util::fmt_money(v.get<double>()) : std::string();
    }
}

// A unit with no category still carries the key, as null, so the rows have one shape.
json uoms_json(Db& c) {
    json out = json::array();
    for (const auto& u : list_uoms(c, false))
        out.push_back({{"code", u.code},
                       {"name", u.name},
                       {"category", u.category ? json(*u.category) : json(nullptr)},
                       {"sort_order", u.sort_order},
                       {"active", u.active}});
    return out;
}

// The unit picker of the form: the active units, plus the item's own unit when the table
// lacks it (an imported item), with the current one marked.
json uom_options(const json& uoms, const std::string& current) {
    json out = json::array();
    bool found = false;
    for (const auto& u : uoms) {
        // The comparison is exact, case included. A code that differs in case from the table's
        // counts as not found and is added below as an option of its own.
        const bool sel = u["code"] == current;
        found = found || sel;
        out.push_back({{"code", u["code"]}, {"name", u["name"]}, {"selected", sel}});
    }
    // With an empty code nothing is added and no option is marked.
    if (!found && !current.empty())
        out.push_back({{"code", current}, {"name", current}, {"selected", true}});
    return out;
}

// The units a recipe quantity may be typed in for this stock unit. Callers read an empty array as
// "this unit does not convert" and set uom_convertible from it.
json choices_json(const std::string& stock_uom) {
    json out = json::array();
    for (const auto& u : recipe_uom_choices(stock_uom))
        out.push_back(u);
    return out;
}

// Packaged photographs are files under /static/img/menu; four of them are WebP.
json preset_src(const std::optional<std::string>& key) {
    if (!key || key->empty()) return nullptr;
    // The key becomes part of a path, so anything but lower-case letters, digits and hyphens gives
    // null: "flat-white" becomes "/static/img/menu/flat-white.jpg", while "a/b" gives no picture.
    // The key is not looked up in menu_image_presets().
    for (char ch : *key)
        if (!((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-')) return nullptr;
    // These names must stay the same as the first four keys of menu_image_presets(), where
    // menu_image_preset_path picks the extension by position. If the two drift apart, the page and
    // that function give different paths for one key.
    static const std::set<std::string> webp = {"latte", "cappuccino", "espresso", "americano"};
    return "/static/img/menu/" + *key + (webp.count(*key) ? ".webp" : ".jpg");
}

json item_json(Db& c, int64_t item_id) {
    auto st = c.prepare("SELECT * FROM item WHERE id = ?");
    st.bind(1, item_id);
    // No row means no such item. As item_editor calls this first, the exception leaves before the
    // other sections are read.
    if (!st.step()) throw HttpError(404, "Item not found");
    json item = read_row(st, {{"id", Col::i},
                              {"code", Col::s},
                              {"name", Col::s},
                              {"barcode", Col::s},
                              {"uom", Col::s},
                              {"brand", Col::s},
                              {"category", Col::s},
                              {"retail_tmt", Col::f},
                              {"wholesale_tmt", Col::f},
                              {"is_service", Col::i},
                              {"cover_days", Col::i},
                              {"active", Col::i},
                              {"menu_image_key", Col::s},
                              {"mver", Col::i},
                              {"external_ref", Col::s}});
    // What the form's inputs show: the exact stored values, typed back unchanged.
    item["retail_text"] =
        util::fmt_exact(item["retail_tmt"].is_number() ? item["retail_tmt"].get<double>() : 0.0);
    item["wholesale_text"] = util::fmt_exact(
        item["wholesale_tmt"].is_number() ? item["wholesale_tmt"].get<double>() : 0.0);
    // Real booleans for the template. A NULL column was read as JSON null, which is not equal to
    // 1, so it shows as off.
    item["is_service_on"] = item["is_service"] == 1;
    item["is_active"] = item["active"] == 1;
    return item;
}

// One page of the item's lots in FIFO order; a shop that has received an item for years has
// hundreds of lots of it, most of them long used up.
json lots_json(Db& c, int64_t item_id, const app::Page& page) {
    json out = json::array();
    // The WHERE clause must stay the same as in the COUNT that item_editor runs for the pager, or
    // the page count would not fit the rows. Ordering by id after received_at gives lots of the
    // same moment a fixed order, so none is repeated or lost between pages.
    auto st = c.prepare(
        "SELECT l.id, l.warehouse_id, w.name AS warehouse_name, l.supplier_id, "
        "p.name AS supplier_name, l.qty_received, l.qty_remaining, l.unit_cost_tmt, "
        "l.unit_cost_usd, l.received_at, l.purchase_id, l.is_seed, l.notes "
        "FROM lot l LEFT JOIN warehouse w ON w.id = l.warehouse_id "
        "LEFT JOIN party p ON p.id = l.supplier_id "
        "WHERE l.item_id = ? AND COALESCE(l.is_backorder, 0) = 0 "
        "ORDER BY l.received_at, l.id LIMIT ? OFFSET ?");
    st.bind_all(item_id, page.limit(), page.offset());
    while (st.step()) {
        json r = read_row(st, {{"id", Col::i},
                               {"warehouse_id", Col::i},
                               {"warehouse_name", Col::s},
                               {"supplier_id", Col::i},
                               {"supplier_name", Col::s},
                               {"qty_received", Col::f},
                               {"qty_remaining", Col::f},
                               {"unit_cost_tmt", Col::f},
                               {"unit_cost_usd", Col::f},
                               {"received_at", Col::s},
                               {"purchase_id", Col::i},
                               {"is_seed", Col::i},
                               {"notes", Col::s}});
        // These read the statement's current row, so they have to come before the next step().
        r["qty_received_text"] = util::fmt_exact(st.f64("qty_received"));
        r["qty_remaining_text"] = util::fmt_exact(st.f64("qty_remaining"));
        r["unit_cost_text"] = util::fmt_exact(st.f64("unit_cost_tmt"));
        add_money(r, {"unit_cost_tmt", "unit_cost_usd"});
        out.push_back(std::move(r));
    }
    return out;
}

// One row per purchase line, so an item entered twice on one document appears twice. The newest
// comes first, and cost_stats_json depends on that order to find the last cost. The LEFT JOINs
// keep a line whose supplier or warehouse has no row, with null names.
json purchases_json(Db& c, int64_t item_id) {
    json out = json::array();
    auto st = c.prepare(
        "SELECT p.id AS purchase_id, p.doc_no, p.doc_date, p.currency, p.status, "
        "p.supplier_id, s.name AS supplier_name, s.code AS supplier_code, "
        "w.name AS warehouse_name, pl.id AS line_id, pl.qty, pl.unit_cost_ccy, "
        "pl.unit_cost_tmt, pl.unit_cost_usd, pl.line_total_tmt "
        "FROM purchase_line pl JOIN purchase p ON p.id = pl.purchase_id "
        "LEFT JOIN party s ON s.id = p.supplier_id "
        "LEFT JOIN warehouse w ON w.id = pl.warehouse_id "
        "WHERE pl.item_id = ? ORDER BY p.doc_date DESC, p.id DESC, pl.id DESC");
    st.bind(1, item_id);
    while (st.step()) {
        json r = read_row(st, {{"purchase_id", Col::i},
                               {"doc_no", Col::s},
                               {"doc_date", Col::s},
                               {"currency", Col::s},
                               {"status", Col::s},
                               {"supplier_id", Col::i},
                               {"supplier_name", Col::s},
                               {"supplier_code", Col::s},
                               {"warehouse_name", Col::s},
                               {"line_id", Col::i},
                               {"qty", Col::f},
                               {"unit_cost_ccy", Col::f},
                               {"unit_cost_tmt", Col::f},
                               {"unit_cost_usd", Col::f},
                               {"line_total_tmt", Col::f}});
        r["qty_text"] = util::fmt_exact(st.f64("qty"));
        // stats_json and cost_stats_json read this flag with get<bool>(), which throws on null, so
        // it must be set on every row. The comparison gives false for a null status.
        r["is_reversed"] = r["status"] == "reversed";
        add_money(r, {"unit_cost_ccy", "unit_cost_tmt", "unit_cost_usd", "line_total_tmt"});
        out.push_back(std::move(r));
    }
    return out;
}

// The join keeps posted sales and drops the rest, so stats_json can add up these rows without
// looking at a status. Filtering by status anywhere later would be too late for the list itself.
json sales_json(Db& c, int64_t item_id) {
    json out = json::array();
    auto st = c.prepare(
        "SELECT s.id AS sale_id, s.doc_no, s.doc_date, s.customer_id, "
        "p.name AS customer_name, p.code AS customer_code, w.name AS warehouse_name, "
        "sl.id AS line_id, sl.qty, sl.unit_price_tmt, sl.discount_tmt, sl.line_total_tmt, "
        "sl.line_cogs_tmt, sl.line_cogs_usd "
        "FROM sale_line sl JOIN sale s ON s.id = sl.sale_id AND s.status = 'posted' "
        "LEFT JOIN party p ON p.id = s.customer_id "
        "LEFT JOIN warehouse w ON w.id = sl.warehouse_id "
        "WHERE sl.item_id = ? ORDER BY s.doc_date DESC, s.id DESC, sl.id DESC");
    st.bind(1, item_id);
    while (st.step()) {
        json r = read_row(st, {{"sale_id", Col::i},
                               {"doc_no", Col::s},
                               {"doc_date", Col::s},
                               {"customer_id", Col::i},
                               {"customer_name", Col::s},
                               {"customer_code", Col::s},
                               {"warehouse_name", Col::s},
                               {"line_id", Col::i},
                               {"qty", Col::f},
                               {"unit_price_tmt", Col::f},
                               {"discount_tmt", Col::f},
                               {"line_total_tmt", Col::f},
                               {"line_cogs_tmt", Col::f},
                               {"line_cogs_usd", Col::f}});
        r["qty_text"] = util::fmt_exact(st.f64("qty"));
        // Worked out before add_money, which needs the number to print line_gp_tmt_fmt. A line
        // total of 120 with a cost of 45 gives 75.
        r["line_gp_tmt"] = st.f64("line_total_tmt") - st.f64("line_cogs_tmt");
        add_money(r, {"unit_price_tmt", "line_total_tmt", "line_cogs_tmt", "line_gp_tmt"});
        out.push_back(std::move(r));
    }
    return out;
}

// Lets a null amount count as zero in the sums; get<double>() on a null would throw.
double num(const json& v) {
    return v.is_number() ? v.get<double>() : 0.0;
}

// The history figures. A reversed purchase stays in the list as history but counts in no
// figure: its lots were taken back when it was voided.
json stats_json(const json& purchases, const json& sales) {
    double received = 0, purchase_value = 0, sold = 0, sale_value = 0, cogs = 0;
    for (const auto& p : purchases) {
        if (p["is_reversed"].get<bool>()) continue;
        received += num(p["qty"]);
        purchase_value += num(p["line_total_tmt"]);
    }
    for (const auto& s : sales) {
        sold += num(s["qty"]);
        sale_value += num(s["line_total_tmt"]);
        cogs += num(s["line_cogs_tmt"]);
    }
    // Example: purchases of 10 for 500 and a reversed 4 for 200, sales of 6 for 480 that cost 300.
    // Received is 10, purchase value 500, sold 6, and gross profit 480 - 300 = 180. Profit is set
    // against the cost of the goods sold, not against what was purchased.
    json out = {{"total_received", received},
                {"total_sold", sold},
                {"total_purchase_value_tmt", purchase_value},
                {"total_sale_value_tmt", sale_value},
                {"total_cogs_tmt", cogs},
                {"gross_profit_tmt", sale_value - cogs},
                {"total_received_text", util::fmt_exact(received)},
                {"total_sold_text", util::fmt_exact(sold)}};
    add_money(out, {"total_purchase_value_tmt", "total_sale_value_tmt", "total_cogs_tmt",
                    "gross_profit_tmt"});
    return out;
}

// Joins two sources: the last cost comes from the purchase array already read, the stock figures
// from a query over lots. The two can differ, as the last purchase may be long used up.
json cost_stats_json(Db& c, int64_t item_id, const json& purchases) {
    // The keys start as null so that an item never purchased has the same shape as one with a
    // history.
    json out = {{"last_cost_tmt", nullptr},    {"last_cost_usd", nullptr},
                {"last_cost_date", nullptr},   {"last_supplier", nullptr},
                {"last_supplier_id", nullptr}, {"last_purchase_doc", nullptr},
                {"last_purchase_id", nullptr}};
    for (const auto& p : purchases) {
        // The array runs from newest to oldest, so the first line that passes is the latest
        // purchase and the loop stops there. Reversed lines and lines with no positive quantity
        // set no cost.
        if (p["is_reversed"].get<bool>() || num(p["qty"]) <= 0) continue;
        out["last_cost_tmt"] = p["unit_cost_tmt"];
        out["last_cost_usd"] = p["unit_cost_usd"];
        out["last_cost_date"] = p["doc_date"];
        out["last_supplier"] = p["supplier_name"];
        out["last_supplier_id"] = p["supplier_id"];
        out["last_purchase_doc"] = p["doc_no"];
        out["last_purchase_id"] = p["purchase_id"];
        break;
    }
    // Over every lot in stock, not the page of them shown.
    double qty = 0, value = 0;
    // A SUM over no rows is NULL, which COALESCE turns into 0. Lots used up are left out by
    // qty_remaining > 0, so they have no weight in the average.
    auto st = c.prepare(
        "SELECT COALESCE(SUM(qty_remaining), 0), COALESCE(SUM(qty_remaining * unit_cost_tmt), 0) "
        "FROM lot WHERE item_id = ? AND qty_remaining > 0 AND COALESCE(is_backorder, 0) = 0");
    st.bind(1, item_id);
    if (st.step()) {
        qty = st.f64(0);
        value = st.f64(1);
    }
    out["on_hand_qty"] = qty;
    out["on_hand_qty_text"] = util::fmt_exact(qty);
    out["on_hand_value_tmt"] = value;
    // The average is weighted by what remains: 3 left at 10 and 1 left at 14 make a value of 44
    // over 4, so 11. With nothing in stock there is no average, and null also avoids dividing by
    // zero.
    out["avg_cost_on_hand_tmt"] = qty > 0 ? json(value / qty) : json(nullptr);
    add_money(out, {"last_cost_tmt", "last_cost_usd", "on_hand_value_tmt", "avg_cost_on_hand_tmt"});
    return out;
}

// Fills two lists: the active groups with an "attached" mark, and the ids attached to this item in
// the item's own order. An attached group that is no longer active is in the second list but not
// in the first.
void add_modifier_groups(Db& c, int64_t item_id, json& data) {
    // The set serves the lookup for each group below; the array beside it keeps the order of the
    // query, which a set would lose.
    std::set<int64_t> attached;
    json ids = json::array();
    {
        auto st = c.prepare(
            "SELECT group_id FROM item_modifier_group WHERE item_id = ? "
            "ORDER BY sort_order, group_id");
        st.bind(1, item_id);
        while (st.step()) {
            ids.push_back(st.i64(0));
            attached.insert(st.i64(0));
        }
    }
    json groups = json::array();
    auto st = c.prepare(
        "SELECT id, name, min_select, max_select, required, sort_order, active "
        "FROM modifier_group WHERE active = 1 ORDER BY sort_order, name, id");
    while (st.step()) {
        json g = read_row(st, {{"id", Col::i},
                               {"name", Col::s},
                               {"min_select", Col::i},
                               {"max_select", Col::i},
                               {"required", Col::i},
                               {"sort_order", Col::i},
                               {"active", Col::i}});
        g["attached"] = attached.count(st.i64(0)) > 0;
        groups.push_back(std::move(g));
    }
    data["all_modifier_groups"] = std::move(groups);
    data["attached_group_ids"] = std::move(ids);
}

// The item's recipe rows in form order, each with the units its ingredient can be typed in. An
// inactive ingredient is still listed, with ingredient_active to tell it apart.
json recipe_json(Db& c, int64_t item_id) {
    json out = json::array();
    auto st = c.prepare(
        "SELECT r.id, r.ingredient_item_id, r.qty, r.qty_entered, r.uom_entered, r.sort_order, "
        "i.name AS ingredient_name, i.uom AS ingredient_uom, i.active AS ingredient_active "
        "FROM recipe_line r JOIN item i ON i.id = r.ingredient_item_id "
        "WHERE r.item_id = ? ORDER BY r.sort_order, r.id");
    st.bind(1, item_id);
    while (st.step()) {
        json r = read_row(st, {{"id", Col::i},
                               {"ingredient_item_id", Col::i},
                               {"qty", Col::f},
                               {"qty_entered", Col::f},
                               {"uom_entered", Col::s},
                               {"sort_order", Col::i},
                               {"ingredient_name", Col::s},
                               {"ingredient_uom", Col::s},
                               {"ingredient_active", Col::i}});
        const std::string stock = st.opt_text("ingredient_uom").value_or("");
        const json choices = choices_json(stock);
        r["uom_choices"] = choices;
        r["uom_convertible"] = !choices.empty();
        // The form shows what was typed; rows stored before the typed values were kept
        // show the stock quantity in the stock unit.
        const double shown = st.is_null("qty_entered") ? st.f64("qty") : st.f64("qty_entered");
        // Without a stored unit the row shows the stock unit. For a row typed as 250 g of an
        // ingredient stocked in kg, qty_text is made from 250, unit_shown is "g" and
        // qty_stock_text is made from 0.25.
        const std::string unit = st.opt_text("uom_entered").value_or(stock);
        r["qty_text"] = util::fmt_exact(shown);
        r["qty_stock_text"] = util::fmt_exact(st.f64("qty"));
        r["unit_shown"] = unit;
        json options = json::array();
        // Case is ignored because save_recipe_in_tx stores a converted unit in lower case, however
        // the choices are spelled. If no choice matches, none is selected.
        for (const auto& ch : choices)
            options.push_back(
                {{"code", ch}, {"selected", util::iequals(ch.get<std::string>(), unit)}});
        r["uom_choice_options"] = std::move(options);
        out.push_back(std::move(r));
    }
    return out;
}

// The items this recipe may draw on: not the item itself and no services. Inactive ones are left
// out unless the recipe already uses them, since an existing row would otherwise have no option to
// select.
json ingredient_options_json(Db& c, std::optional<int64_t> item_id) {
    json out = json::array();
    // Both uses of ?1 take the one bound value. IS NOT also works when item_id is empty: it is
    // then true for every id, where <> would give NULL and return no rows. The subquery then
    // matches nothing.
    auto st = c.prepare(
        "SELECT id, name, uom, active FROM item "
        "WHERE id IS NOT ?1 AND COALESCE(is_service, 0) = 0 AND (active = 1 OR id IN "
        "  (SELECT ingredient_item_id FROM recipe_line WHERE item_id = ?1)) "
        "ORDER BY name, id");
    st.bind(1, item_id);
    while (st.step()) {
        const std::string uom = st.opt_text(2).value_or("");
        const json choices = choices_json(uom);
        out.push_back({{"id", st.i64(0)},
                       {"name", st.text(1)},
                       {"uom", st.is_null(2) ? json(nullptr) : json(uom)},
                       {"active", st.i64(3) != 0},
                       {"uom_choices", choices},
                       {"uom_convertible", !choices.empty()}});
    }
    return out;
}

// Each recipe row offers every ingredient with its own one selected (Mustache cannot
// compare values, so the choice is marked here).
void mark_selected_ingredients(json& recipe, const json& options) {
    for (auto& r : recipe) {
        // Every row gets its own copy of the list because the mark differs by row, so the page
        // data grows as rows times ingredients: 10 rows and 200 ingredients make 2000 options.
        json opts = json::array();
        for (const auto& o : options) {
            json x = {{"id", o["id"]}, {"name", o["name"]}, {"active", o["active"]}};
            x["selected"] = o["id"] == r["ingredient_item_id"];
            opts.push_back(std::move(x));
        }
        r["ingredient_choice_options"] = std::move(opts);
    }
}

}  // namespace

// The subquery finds one cost per ingredient, and the stored quantity multiplies it directly
// because both are per stock unit: 0.02 at 300 plus 0.2 at 15 gives 6 + 3 = 9. qty_remaining is
// not looked at, so a used-up lot can still set the cost. An ingredient's own recipe is not
// followed, and an item with no recipe rows costs 0.
double recipe_unit_cost(Db& c, int64_t item_id) {
    auto st = c.prepare(
        "SELECT COALESCE(SUM(r.qty * COALESCE("
        "  (SELECT l.unit_cost_tmt FROM lot l WHERE l.item_id = r.ingredient_item_id "
        "   AND COALESCE(l.is_backorder, 0) = 0 "
        "   ORDER BY l.received_at DESC, l.id DESC LIMIT 1), 0)), 0) "
        "FROM recipe_line r WHERE r.item_id = ?");
    st.bind(1, item_id);
    return st.step() ? st.f64(0) : 0.0;
}

json item_editor(Db& c, int64_t item_id, const app::PageRequest& lots_page) {
    json data = json::object();
    data["item"] = item_json(c, item_id);
    // A copy, so the form's values can be replaced by typed ones without touching the stored item.
    data["form"] = data["item"];
    data["uoms"] = uoms_json(c);
    data["uom_options"] = uom_options(data["uoms"], data["item"]["uom"].is_string()
                                                        ? data["item"]["uom"].get<std::string>()
                                                        : std::string());
    // The total must be known before the lots are read, because resolve_page supplies the limit
    // and offset that lots_json binds.
    const app::Page page = app::resolve_page(
        lots_page,
        c.scalar_i64("SELECT COUNT(*) FROM lot WHERE item_id = ? AND COALESCE(is_backorder, 0) = 0",
                     item_id)
            .value_or(0));
    data["lots"] = lots_json(c, item_id, page);
    data["pager"] = app::pager_data(page, "/items/" + std::to_string(item_id), http::Form(), {});
    data["purchases"] = purchases_json(c, item_id);
    data["sales"] = sales_json(c, item_id);
    // Reads the two arrays set just above, so it cannot move before them.
    data["stats"] = stats_json(data["purchases"], data["sales"]);
    data["cost_stats"] = cost_stats_json(c, item_id, data["purchases"]);
    add_modifier_groups(c, item_id, data);
    data["recipe"] = recipe_json(c, item_id);
    data["recipe_cost"] = recipe_unit_cost(c, item_id);
    // Adds recipe_cost_fmt on the top-level object, so recipe_cost has to be set first.
    add_money(data, {"recipe_cost"});
    data["ingredient_options"] = ingredient_options_json(c, item_id);
    // Changes the recipe rows in place and needs both lists complete.
    mark_selected_ingredients(data["recipe"], data["ingredient_options"]);
    data["menu_image_presets"] = json::array();
    for (const auto& key : menu_image_presets())
        data["menu_image_presets"].push_back({{"key", key}});
    // A stored etag means the item has an uploaded photo; the image bytes are not loaded for the
    // page.
    const auto etag = c.scalar_text("SELECT etag FROM item_image WHERE item_id = ?", item_id);
    data["menu_image_custom"] = etag.has_value();
    // Section switches of the page: an empty list is no table at all.
    data["has_lots"] = !data["lots"].empty();
    data["has_purchases"] = !data["purchases"].empty();
    data["has_sales"] = !data["sales"].empty();
    data["has_modifier_groups"] = !data["all_modifier_groups"].empty();
    data["has_ingredient_options"] = !data["ingredient_options"].empty();
    data["has_presets"] = !data["menu_image_presets"].empty();
    // Three empty rows for new ingredients. Those left blank are skipped on saving.
    data["recipe_blank_rows"] = json::array({json::object(), json::object(), json::object()});
    // An uploaded photo wins over a preset key. The etag in the address changes with the photo, so
    // a browser does not go on showing a cached old one.
    data["menu_image_src"] =
        etag ? json("/items/" + std::to_string(item_id) + "/image?v=" + *etag)
             : preset_src(data["item"]["menu_image_key"].is_string()
                              ? std::optional<std::string>(data["item"]["menu_image_key"])
                              : std::nullopt);
    return data;
}

// There is no id yet, so no history, recipe or lots are read and those keys are absent. "pcs"
// starts as the chosen unit; uom_options adds it if the table has no such code.
json new_item_editor(Db& c) {
    json data = json::object();
    data["item"] = nullptr;
    data["form"] = json::object();
    data["uoms"] = uoms_json(c);
    data["uom_options"] = uom_options(data["uoms"], "pcs");
    data["menu_image_presets"] = json::array();
    data["menu_image_src"] = nullptr;
    data["menu_image_custom"] = false;
    return data;
}

void save_recipe_in_tx(Db& c, std::optional<int64_t> user_id, int64_t item_id,
                       const std::vector<RecipeRowInput>& rows) {
    if (!c.scalar_i64("SELECT 1 FROM item WHERE id = ?", item_id))
        throw HttpError(404, "Item not found");
    // The old rows go before the new ones are checked. When a check below throws, the recipe is
    // already empty inside the transaction, so a caller that catches the error and commits would
    // lose it.
    c.run("DELETE FROM recipe_line WHERE item_id = ?", item_id);
    std::set<int64_t> seen;
    for (size_t pos = 0; pos < rows.size(); ++pos) {
        const auto& row = rows[pos];
        // A skipped row still uses up its position: with the second of three rows blank, the
        // others get sort_order 0 and 2. The gap does no harm, as the number is used for sorting.
        if (util::trim(row.ingredient_id).empty()) continue;

        auto ingredient = util::parse_int(row.ingredient_id);
        std::optional<std::string> stock_uom;
        bool exists = false;
        if (ingredient) {
            auto st = c.prepare("SELECT uom FROM item WHERE id = ?");
            st.bind(1, *ingredient);
            exists = st.step();
            if (exists) stock_uom = st.opt_text(0);
        }
        // Text that is no number and an id with no item end in the same error, since exists stays
        // false for both.
        if (!exists) throw RecipeError("recipe.err_ingredient_missing");
        if (*ingredient == item_id) throw RecipeError("recipe.err_self");
        auto typed = util::parse_number(row.qty);
        if (!typed) throw RecipeError("recipe.err_qty_invalid");

        const std::string stock = stock_uom.value_or("");
        std::string unit = util::trim(row.uom);
        if (unit.empty()) unit = stock;
        double qty = *typed;
        if (!uom_category(stock)) {
            // A unit outside the conversion table is taken one to one, in the stock unit.
            unit = stock;
        } else {
            try {
                // With "g" typed for an ingredient stocked in "kg", 250 becomes 0.25 in qty, while
                // 250 and "g" are kept as entered.
                qty = convert_to_stock_uom(*typed, unit, stock);
            } catch (const UnitError& e) {
                // Kinds other than unknown_unit are reported as a mismatch of categories, such as
                // a volume for an ingredient kept by weight. A new kind would need its own branch
                // here.
                if (e.kind() == UnitError::Kind::unknown_unit)
                    throw RecipeError("recipe.err_unknown_unit", {{"unit", unit}});
                throw RecipeError("recipe.err_cross_category",
                                  {{"unit", unit}, {"stock_unit", stock}});
            }
            // Lowered after the conversion, so an error message above still shows the unit as the
            // user typed it.
            unit = util::to_lower_ascii(unit);
        }
        // The limit applies to the converted quantity: 2,000,000 g of an ingredient stocked in kg
        // is 2000 and passes, 2,000,000 kg does not. NaN would slip through both comparisons,
        // hence the isfinite test.
        if (!std::isfinite(qty) || qty <= 0 || qty > kMaxRecipeQty)
            throw RecipeError("recipe.err_qty");
        if (!seen.insert(*ingredient).second) throw RecipeError("recipe.err_duplicate");
        // An empty unit is stored as NULL, and recipe_json then falls back to the stock unit when
        // it shows the row.
        c.run(
            "INSERT INTO recipe_line(item_id, ingredient_item_id, qty, qty_entered, uom_entered, "
            "sort_order) VALUES(?, ?, ?, ?, ?, ?)",
            item_id, *ingredient, qty, *typed, unit.empty() ? std::nullopt : std::optional(unit),
            static_cast<int64_t>(pos));
    }
    // Written on the same connection, so it is rolled back along with the recipe. An empty list of
    // rows clears the recipe and is audited too.
    storage::write_audit(c, user_id, "recipe_save", "item", item_id);
}

}  // namespace qm::inventory
