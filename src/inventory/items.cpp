#include "inventory/items.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "storage/catalog.h"
#include "storage/connection.h"
#include "util/errors.h"
#include "util/money.h"
#include "util/strict.h"
#include "util/text.h"

namespace qm::inventory {

using nlohmann::json;
using storage::Db;

namespace {

// Codes of more digits are left alone: their number would not fit the sequence anyway.
constexpr size_t kMaxCodeDigits = 15;

// The width pads but does not cut: 7 gives OVK-00007 and 100000 gives OVK-100000. The buffer holds
// the four-character prefix and the longest 64-bit number with room to spare.
std::string format_code(int64_t n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "OVK-%05lld", static_cast<long long>(n));
    return buf;
}

// The `active` flag is not looked at, so a unit that has been switched off still counts as known.
bool uom_exists(Db& c, const std::string& code) {
    return c.scalar_i64("SELECT 1 FROM uom WHERE code = ?", code).has_value();
}

// The finite test has to come first: NaN compares false with everything, so it would slip through
// both range tests below. The limit itself is accepted, since only values above kMaxPrice are
// refused.
void check_price(std::string_view field, double v) {
    if (!std::isfinite(v)) throw HttpError(400, std::string(field) + " must be a number");
    if (v < 0) throw HttpError(400, std::string(field) + " cannot be negative");
    if (v > kMaxPrice) throw HttpError(400, std::string(field) + " is too large");
}

// Shared by the item form and the quick-add so both refuse an unknown unit with the same text.
[[noreturn]] void unknown_uom(const std::string& uom) {
    throw HttpError(400, "Unknown unit of measure '" + uom + "'. Add it on the units page first.");
}

}  // namespace

// ---- codes --------------------------------------------------------------------------------

std::string next_item_code(Db& c) {
    // The sequence follows the code that sorts last: its number plus one, or the first free
    // number when that code holds none (an "OVK-ABC" brought in by an import). Text order
    // puts "OVK-100000" before "OVK-99999"; the walk below steps over the numbers taken.
    // The range on `code` ("." follows "-") reads the unique index instead of every item.
    const auto last = c.scalar_text(
        "SELECT code FROM item WHERE code >= 'OVK-' AND code < 'OVK.' ORDER BY code DESC LIMIT 1");
    int64_t n = 1;
    if (last) {
        const std::string digits = last->substr(4);
        const bool number = !digits.empty() && digits.size() <= kMaxCodeDigits &&
                            digits.find_first_not_of("0123456789") == std::string::npos;
        if (number) n = std::stoll(digits) + 1;
    }
    std::string code = format_code(n);
    // A number taken as another item's barcode is skipped too: an item without a barcode
    // takes its code as barcode, which must stay unique.
    while (c.scalar_i64("SELECT 1 FROM item WHERE code = ?1 OR barcode = ?1", code))
        code = format_code(++n);
    return code;
}

// ---- the item form ------------------------------------------------------------------------

double parse_price(std::string_view field, std::string_view raw) {
    if (util::trim(raw).empty()) return 0;
    auto v = util::parse_number(raw);
    if (!v) throw HttpError(400, std::string(field) + " must be a number");
    // The same check runs again in save_item_in_tx, so a price that did not come through this
    // parser meets the same limits.
    check_price(field, *v);
    return *v;
}

// Unlike a price, unreadable text is not refused: "two weeks" gives none, which is stored as NULL.
// No range is applied, so "-3" gives -3.
std::optional<int64_t> parse_cover_days(std::string_view raw) {
    return util::parse_int(raw);
}

// The order of the checks decides which refusal a form with several mistakes gets: name, prices,
// missing item, unit, and last the unique keys, which the database tests during the write.
int64_t save_item_in_tx(Db& c, std::optional<int64_t> user_id, const ItemInput& in) {
    if (util::trim(in.name).empty()) throw HttpError(400, "name required");
    check_price("retail_tmt", in.retail_tmt);
    check_price("wholesale_tmt", in.wholesale_tmt);
    std::string uom = util::trim(in.uom);
    if (uom.empty()) uom = "pcs";

    std::string code;
    // Stays none for a new item. None is unequal to every unit, so the exception for the current
    // unit below can apply only to an edit.
    std::optional<std::string> current_uom;
    if (in.id) {
        auto st = c.prepare("SELECT code, uom FROM item WHERE id = ?");
        st.bind(1, *in.id);
        if (!st.step()) throw HttpError(404, "Item not found");
        // The stored code is needed on an edit too, as the fallback barcode and for the text of a
        // refusal.
        code = st.text(0);
        current_uom = st.opt_text(1);
    } else {
        code = next_item_code(c);
    }
    // An imported item may carry a unit the table lacks; editing it must not force a change.
    if (!uom_exists(c, uom) && current_uom != uom) unknown_uom(uom);
    // Only a missing barcode falls back to the code, so a blank field has to arrive here as none.
    // On an edit this resets the barcode to the item's own code.
    const std::string barcode = in.barcode.value_or(code);

    int64_t id = 0;
    try {
        if (in.id) {
            id = *in.id;
            c.run(
                "UPDATE item SET name = ?, barcode = ?, uom = ?, brand = ?, category = ?, "
                "retail_tmt = ?, wholesale_tmt = ?, is_service = ?, cover_days = ? WHERE id = ?",
                in.name, barcode, uom, in.brand, in.category, in.retail_tmt, in.wholesale_tmt,
                in.is_service ? 1 : 0, in.cover_days, id);
        } else {
            c.run(
                "INSERT INTO item(code, name, barcode, uom, brand, category, retail_tmt, "
                "wholesale_tmt, is_service, cover_days, active) "
                "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1)",
                code, in.name, barcode, uom, in.brand, in.category, in.retail_tmt, in.wholesale_tmt,
                in.is_service ? 1 : 0, in.cover_days);
            // Read before write_audit inserts its own row, which would change the connection's
            // last insert id.
            id = c.last_insert_id();
        }
    } catch (const storage::DbError& e) {
        // A busy or broken database is not the user's mistake, so anything but a constraint
        // failure goes on unchanged.
        if (!e.is_constraint()) throw;
        const std::string msg = e.what();
        // SQLite names the column in its text, as in "UNIQUE constraint failed: item.code", and
        // that text is what tells the two keys apart. Renaming the table or a column would drop
        // these cases to the general answer below.
        if (msg.find("item.code") != std::string::npos)
            throw HttpError(400, "Item code '" + code +
                                     "' is already used by another item. Pick a unique code.");
        if (msg.find("item.barcode") != std::string::npos)
            throw HttpError(400, "Barcode '" + barcode +
                                     "' is already used by another item. Pick a unique "
                                     "barcode, or clear the field to leave it empty.");
        throw HttpError(400, msg);
    }
    storage::write_audit(c, user_id, in.id ? "update" : "insert", "item", id);
    return id;
}

// Works from raw strings, where save_item_in_tx expects prepared values. The result is filled with
// the cleaned texts that go into the row, so the caller gets back what was stored: " L " comes
// back as "l".
CreatedItem quick_add_item_in_tx(Db& c, std::optional<int64_t> user_id, const QuickItem& in) {
    CreatedItem out;
    out.name = util::trim(in.name);
    if (out.name.empty()) throw HttpError(400, "name required");
    out.uom = util::to_lower_ascii(util::trim(in.uom));
    if (out.uom.empty()) out.uom = "pcs";
    // There is no stored unit to make an exception for here, so the unit must be in the table.
    if (!uom_exists(c, out.uom)) unknown_uom(out.uom);
    out.code = next_item_code(c);
    const std::string barcode = util::blank_to_null(in.barcode).value_or(out.code);
    try {
        c.run(
            "INSERT INTO item(code, name, barcode, uom, brand, category, retail_tmt, "
            "wholesale_tmt, is_service, active) VALUES(?, ?, ?, ?, ?, ?, 0, 0, 0, 1)",
            out.code, out.name, barcode, out.uom, util::blank_to_null(in.brand),
            util::blank_to_null(in.category));
    } catch (const storage::DbError& e) {
        if (!e.is_constraint()) throw;
        // Every constraint failure gets the database's own text; the friendlier wording for a
        // taken code or barcode belongs to save_item_in_tx.
        throw HttpError(400, std::string("Could not save: ") + e.what());
    }
    out.id = c.last_insert_id();
    storage::write_audit(c, user_id, "item_create_api", "item", out.id, out.code);
    return out;
}

// Works in two stages: counts of the known history tables give a refusal with figures, then the
// DELETE itself lets foreign keys catch whatever was not counted.
void delete_item_in_tx(Db& c, std::optional<int64_t> user_id, int64_t item_id) {
    std::string code, name;
    {
        // Code and name are read now because the audit row needs them after the item is gone. The
        // inner block ends the statement before the DELETE runs.
        auto st = c.prepare("SELECT code, name FROM item WHERE id = ?");
        st.bind(1, item_id);
        if (!st.step()) throw HttpError(404, "Item not found");
        code = st.text(0);
        name = st.text(1);
    }
    const char* const kInstead =
        ". Deactivate the item instead (it stays in history but won't appear in POS).";
    struct Ref {
        const char* sql;
        const char* label;
    };
    // Every lot row counts, used-up lots and backorder placeholders included, since the queries do
    // not look at the quantity.
    const Ref refs[] = {
        {"SELECT COUNT(*) FROM lot WHERE item_id = ?", " lot(s)"},
        {"SELECT COUNT(*) FROM sale_line WHERE item_id = ?", " sale line(s)"},
        {"SELECT COUNT(*) FROM purchase_line WHERE item_id = ?", " purchase line(s)"},
    };
    std::vector<std::string> parts;
    // All three tables are counted before anything is thrown, so one refusal names them together:
    // "2 lot(s), 1 purchase line(s)". Tables with no rows are left out of the text.
    for (const auto& r : refs) {
        int64_t n = c.scalar_i64(r.sql, item_id).value_or(0);
        if (n > 0) parts.push_back(std::to_string(n) + r.label);
    }
    if (!parts.empty())
        throw HttpError(400,
                        "Can't delete — references exist: " + util::join(parts, ", ") + kInstead);
    try {
        c.run("DELETE FROM item WHERE id = ?", item_id);
    } catch (const storage::DbError& e) {
        // A recipe using it as an ingredient, a count line, an order line or a till line
        // keeps a reference without cascade; the database refuses, and so do we.
        if (!e.is_constraint()) throw;
        throw HttpError(
            400, std::string("Can't delete — other records still refer to this item") + kInstead);
    }
    storage::write_audit(c, user_id, "delete", "item", item_id, code + " " + name);
}

void deactivate_item_in_tx(Db& c, std::optional<int64_t> user_id, int64_t item_id) {
    // SQLite counts a matched row as changed even when the value stays the same, so deactivating
    // an inactive item succeeds and is audited again. Zero therefore means that the id does not
    // exist.
    if (c.run("UPDATE item SET active = 0 WHERE id = ?", item_id) == 0)
        throw HttpError(404, "Item not found");
    storage::write_audit(c, user_id, "deactivate", "item", item_id);
}

int64_t reset_prices_in_tx(Db& c, std::optional<int64_t> user_id) {
    // The count covers every row of the table, items whose prices were already 0 included.
    int64_t n = c.run("UPDATE item SET retail_tmt = 0, wholesale_tmt = 0");
    // The change belongs to no single item, so the audit row carries row id 0 and the number of
    // items in its notes.
    storage::write_audit(c, user_id, "bulk_reset_prices", "item", int64_t{0},
                         std::to_string(n) + " items");
    return n;
}

// ---- lists and search -----------------------------------------------------------------------

std::string like_contains(std::string_view text) {
    // "50%" becomes "%50\%%". The backslash is escaped as well because it is the escape character
    // itself. Going byte by byte is right for UTF-8, where no byte of a multi-byte character
    // equals one of these three.
    std::string out = "%";
    for (char ch : text) {
        if (ch == '%' || ch == '_' || ch == '\\') out += '\\';
        out += ch;
    }
    return out + "%";
}

namespace {

// "The code or the name contains q" as a term on ?n, and the value to bind there. A text of
// three characters or more is looked up in the trigram index, which finds the few items
// that contain it without reading the others; a shorter one has no trigram and is a scan.
struct TextMatch {
    std::string sql, arg;
    bool indexed = false;
};
TextMatch text_match(const std::string& q, int n) {
    const std::string p = "?" + std::to_string(n);
    const auto chars = std::count_if(q.begin(), q.end(), [](char ch) {
        return (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    });
    if (chars < 3)
        return {"(i.code LIKE " + p + " ESCAPE '\\' OR i.name LIKE " + p + " ESCAPE '\\')",
                like_contains(q)};
    // One phrase, every character of it literal (a quote is written twice).
    std::string phrase = "\"";
    for (char ch : q)
        phrase += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    phrase += "\"";
    return {"i.id IN (SELECT rowid FROM item_search WHERE item_search MATCH " + p + ")", phrase,
            true};
}

// The filter of the item list; ?1 the text, ?2 the exact barcode. "+" keeps the planner
// from walking the list index where a better road exists: the unique index on the code for
// the code order, the items the trigram index found for a search.
std::string item_filter_sql(const std::string& q, bool code_order = false) {
    if (q.empty())
        return code_order ? "FROM item i WHERE +i.active = 1 " : "FROM item i WHERE i.active = 1 ";
    const TextMatch m = text_match(q, 1);
    return std::string(code_order || m.indexed ? "FROM item i WHERE +i.active = 1 "
                                               : "FROM item i WHERE i.active = 1 ") +
           "AND (" + m.sql + " OR i.barcode = ?2) ";
}

}  // namespace

void ensure_item_search_index(Db& c) {
    if (!storage::table_exists(c, "item")) return;
    const bool fresh = !storage::table_exists(c, "item_search");
    c.exec(
        "CREATE VIRTUAL TABLE IF NOT EXISTS item_search USING fts5(code, name, content='item', "
        "content_rowid='id', tokenize='trigram')");
    // The index follows the items through these; a file that lacked any of them is indexed
    // anew, since rows may have changed meanwhile.
    static constexpr std::pair<const char*, const char*> kTriggers[] = {
        {"item_search_ai",
         "CREATE TRIGGER item_search_ai AFTER INSERT ON item BEGIN "
         "INSERT INTO item_search(rowid, code, name) VALUES (new.id, new.code, new.name); END"},
        {"item_search_ad",
         "CREATE TRIGGER item_search_ad AFTER DELETE ON item BEGIN "
         "INSERT INTO item_search(item_search, rowid, code, name) "
         "VALUES ('delete', old.id, old.code, old.name); END"},
        {"item_search_au",
         "CREATE TRIGGER item_search_au AFTER UPDATE OF code, name ON item BEGIN "
         "INSERT INTO item_search(item_search, rowid, code, name) "
         "VALUES ('delete', old.id, old.code, old.name); "
         "INSERT INTO item_search(rowid, code, name) VALUES (new.id, new.code, new.name); END"},
    };
    bool rebuilt = fresh;
    for (const auto& [name, sql] : kTriggers) {
        if (storage::stored_sql(c, "trigger", name)) continue;
        c.exec(sql);
        rebuilt = true;
    }
    if (rebuilt) c.exec("INSERT INTO item_search(item_search) VALUES ('rebuild')");
}

int64_t count_items(Db& c, std::string_view q_raw) {
    const std::string q = util::trim(q_raw);
    // Every item less the inactive ones: a count of a whole table reads only its pages'
    // headers, and the few inactive items are two short ranges of the list index, where a
    // count of the active ones would step through all of them.
    if (q.empty())
        return c
            .scalar_i64(
                "SELECT (SELECT COUNT(*) FROM item) - (SELECT COUNT(*) FROM item WHERE active "
                "< 1) - (SELECT COUNT(*) FROM item WHERE active > 1)")
            .value_or(0);
    auto st = c.prepare("SELECT COUNT(*) " + item_filter_sql(q));
    if (!q.empty()) st.bind(1, text_match(q, 1).arg).bind(2, q);
    return st.step() ? st.i64(0) : 0;
}

ItemList item_list(Db& c, std::string_view q_raw, std::string_view sort, int64_t limit,
                   int64_t offset) {
    const std::string q = util::trim(q_raw);
    ItemList out;
    // Both orders walk an index (the list's, the unique code) and stop after the page. A
    // page costs the index entries walked before it, so without a search a page in the back
    // half of the list is read from the end backwards: the last page costs what the first
    // does.
    const bool by_code = sort == "code";
    const int64_t total = q.empty() && offset > 0 && limit > 0 ? count_items(c, q) : 0;
    const int64_t after = total - offset - limit;  // rows after the page
    const bool backwards = q.empty() && offset > 0 && limit > 0 && after < offset;
    if (backwards) {
        if (offset >= total) return out;
        limit += std::min<int64_t>(after, 0);
        offset = std::max<int64_t>(after, 0);
    }
    const char* order =
        by_code ? (backwards ? "ORDER BY i.code DESC " : "ORDER BY i.code ")
                : (backwards ? "ORDER BY i.name DESC, i.id DESC " : "ORDER BY i.name, i.id ");
    std::map<int64_t, size_t> index;
    json ids = json::array();
    {
        auto st = c.prepare(
            "SELECT i.id, i.code, i.name, i.barcode, i.uom, i.brand, i.category, "
            "COALESCE(i.retail_tmt, 0), COALESCE(i.wholesale_tmt, 0), "
            "COALESCE(i.is_service, 0) " +
            item_filter_sql(q, by_code) + order + "LIMIT ?3 OFFSET ?4");
        if (!q.empty()) st.bind(1, text_match(q, 1).arg).bind(2, q);
        st.bind(3, limit).bind(4, std::max<int64_t>(offset, 0));
        while (st.step()) {
            ItemListRow r;
            r.id = st.i64(0);
            r.code = st.text(1);
            r.name = st.text(2);
            r.barcode = st.opt_text(3);
            r.uom = st.opt_text(4);
            r.brand = st.opt_text(5);
            r.category = st.opt_text(6);
            r.retail_tmt = st.f64(7);
            r.wholesale_tmt = st.f64(8);
            r.is_service = st.i64(9) != 0;
            ids.push_back(r.id);
            out.rows.push_back(std::move(r));
        }
    }
    if (backwards) std::reverse(out.rows.begin(), out.rows.end());
    for (size_t i = 0; i < out.rows.size(); ++i)
        index[out.rows[i].id] = i;
    if (out.rows.empty()) return out;
    // The page's stock in one pass over the lots that still hold (or owe) something: a
    // used-up lot stays at zero forever and would otherwise add to every page. Row totals
    // count positive lots only (a backorder hole is not stock on the shelf); the
    // per-warehouse figures net placeholders against real lots, so a hole shows where it is.
    std::set<int64_t> warehouses;
    std::vector<double> val_tmt(out.rows.size()), val_usd(out.rows.size());
    auto st = c.prepare(
        "SELECT l.item_id, w.id, w.code, w.name, SUM(l.qty_remaining), "
        "SUM(CASE WHEN l.qty_remaining > 0 THEN l.qty_remaining ELSE 0 END), "
        "SUM(CASE WHEN l.qty_remaining > 0 THEN l.qty_remaining * l.unit_cost_tmt ELSE 0 END), "
        "SUM(CASE WHEN l.qty_remaining > 0 THEN l.qty_remaining * l.unit_cost_usd ELSE 0 END) "
        "FROM lot l LEFT JOIN warehouse w ON w.id = l.warehouse_id "
        "WHERE l.item_id IN (SELECT value FROM json_each(?1)) AND l.qty_remaining <> 0 "
        "GROUP BY l.item_id, l.warehouse_id ORDER BY l.item_id, l.warehouse_id");
    st.bind(1, ids.dump());
    while (st.step()) {
        auto it = index.find(st.i64(0));
        if (it == index.end()) continue;
        ItemListRow& r = out.rows[it->second];
        r.qty += st.f64(5);
        val_tmt[it->second] += st.f64(6);
        val_usd[it->second] += st.f64(7);
        if (st.is_null(1) || std::fabs(st.f64(4)) <= util::kQtyTolerance) continue;
        r.by_warehouse.push_back({st.i64(1), st.text(2), st.text(3), st.f64(4)});
        warehouses.insert(st.i64(1));
    }
    for (size_t i = 0; i < out.rows.size(); ++i) {
        ItemListRow& r = out.rows[i];
        if (r.qty > 0) {
            r.avg_cost_tmt = val_tmt[i] / r.qty;
            r.avg_cost_usd = val_usd[i] / r.qty;
        }
    }
    out.n_wh_with_stock = static_cast<int>(warehouses.size());
    return out;
}

std::vector<ItemHit> search_items(Db& c, std::string_view q_raw, std::string_view barcode_raw,
                                  int64_t wh) {
    const std::string q = util::trim(q_raw), barcode = util::trim(barcode_raw);
    std::vector<ItemHit> out;
    if (q.empty() && barcode.empty()) return out;
    // ?1 warehouse (0 = all), ?2 the barcode or the pattern, ?3 the limit.
    std::string sql =
        "SELECT i.id, i.code, i.name, i.barcode, i.uom, COALESCE(i.retail_tmt, 0), "
        "COALESCE(i.wholesale_tmt, 0), COALESCE(i.is_service, 0), "
        "COALESCE((SELECT SUM(l.qty_remaining) FROM lot l WHERE l.item_id = i.id "
        "          AND l.qty_remaining <> 0 AND (?1 = 0 OR l.warehouse_id = ?1)), 0), "
        "COALESCE((SELECT SUM(ol.qty - ol.qty_fulfilled) FROM customer_order_line ol "
        "          JOIN customer_order o ON o.id = ol.order_id "
        "          WHERE ol.item_id = i.id AND o.status IN ('open', 'partial')), 0) "
        "FROM item i WHERE ";
    const TextMatch m = text_match(q, 2);
    if (!barcode.empty())
        sql += "i.active = 1 AND (i.barcode = ?2 OR i.code = ?2) ORDER BY i.id";
    else
        sql += std::string(m.indexed ? "+i.active = 1 AND " : "i.active = 1 AND ") + m.sql +
               " ORDER BY i.name, i.id LIMIT 25";
    auto st = c.prepare(sql);
    st.bind(1, wh).bind(2, barcode.empty() ? m.arg : barcode);
    while (st.step()) {
        ItemHit h;
        h.id = st.i64(0);
        h.code = st.text(1);
        h.name = st.text(2);
        h.barcode = st.opt_text(3);
        h.uom = st.opt_text(4);
        h.retail_tmt = st.f64(5);
        h.wholesale_tmt = st.f64(6);
        h.is_service = st.i64(7) != 0;
        h.qty = st.f64(8);
        h.committed = st.f64(9);
        out.push_back(std::move(h));
    }
    return out;
}

// ---- units of measure ------------------------------------------------------------------------

std::vector<UomRow> list_uoms(Db& c, bool include_inactive) {
    std::vector<UomRow> out;
    // The first piece is made a std::string so that + joins text; two plain literals cannot be
    // added.
    auto st = c.prepare(
        std::string("SELECT code, name, category, COALESCE(sort_order, 0), active FROM uom ") +
        (include_inactive ? "" : "WHERE active = 1 ") + "ORDER BY sort_order, code");
    while (st.step())
        out.push_back({st.text(0), st.text(1), st.opt_text(2), st.i64(3), st.i64(4) != 0});
    return out;
}

void save_uom_in_tx(Db& c, std::optional<int64_t> user_id, const UomRow& row) {
    const std::string code = util::trim(row.code);
    if (code.empty()) throw HttpError(400, "Code required");
    if (util::trim(row.name).empty()) throw HttpError(400, "Name required");
    std::optional<std::string> category;
    if (row.category && !row.category->empty()) category = row.category;
    // An existing code is updated in place, so saving a unit again changes its row and does not
    // fail on the key.
    c.run(
        "INSERT INTO uom(code, name, category, sort_order, active) VALUES(?, ?, ?, ?, ?) "
        "ON CONFLICT(code) DO UPDATE SET name = excluded.name, category = excluded.category, "
        "sort_order = excluded.sort_order, active = excluded.active",
        code, row.name, category, row.sort_order, row.active ? 1 : 0);
    // The audit row carries no row id, and the code in its notes tells which unit was saved.
    storage::write_audit(c, user_id, "uom_save", "uom", std::nullopt, code);
}

}  // namespace qm::inventory
