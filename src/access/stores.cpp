/*
 * Reads and changes the store rows and builds the company-wide stock table, all through SQL on the
 * caller's connection. Lookups that pick or list branches share one filter that leaves out the
 * shared cost centre, and the edit and toggle functions go through the same lookup, so an id it
 * does not find ends in 404. Each change checks its input first, then writes, then adds its audit
 * row, and reports a refusal by throwing. Creating a store also creates its warehouse, and closing
 * one moves its users first. The stock table fixes its columns before it creates rows, since
 * quantities are stored by column position.
 */
#include "access/stores.h"

#include <cmath>
#include <map>

#include "storage/connection.h"
#include "util/errors.h"
#include "util/money.h"
#include "util/strict.h"
#include "util/text.h"

namespace qm::access {

namespace {

// A NULL `is_shared` counts as 0, so such a row is a branch. The text is joined into larger WHERE
// clauses, so it must stay one condition that can follow AND.
constexpr const char* kBranch = "COALESCE(is_shared, 0) = 0";

// Reads columns by name, so the query must select all those in kStoreColumns. A NULL target stays
// empty, which keeps "no target" apart from a target of 0, while a NULL address or phone becomes
// "".
StoreRow read_store(const storage::Stmt& s) {
    StoreRow r;
    r.id = s.i64("id");
    r.code = s.text("code");
    r.name = s.text("name");
    r.address = s.opt_text("address").value_or("");
    r.phone = s.opt_text("phone").value_or("");
    if (!s.is_null("daily_target_tmt")) r.daily_target_tmt = s.f64("daily_target_tmt");
    if (!s.is_null("monthly_target_tmt")) r.monthly_target_tmt = s.f64("monthly_target_tmt");
    r.active = s.i64("active") == 1;
    return r;
}

const std::string kStoreColumns =
    "SELECT id, code, name, address, phone, daily_target_tmt, monthly_target_tmt, active "
    "FROM store ";

// The query must give the key first and the count second. A store with no matching rows has no
// entry in the map, so a missing key means zero.
std::map<int64_t, int64_t> counts_of(storage::Db& c, std::string_view sql) {
    std::map<int64_t, int64_t> out;
    auto s = c.prepare(sql);
    while (s.step())
        out[s.i64(0)] = s.i64(1);
    return out;
}

// Tries the bare code, then counts from 2 on the original code rather than the last candidate:
// with ASH and ASH-2 taken the result is ASH-3, not ASH-2-3.
std::string free_warehouse_code(storage::Db& c, const std::string& code) {
    std::string candidate = code;
    for (int n = 2; c.scalar_i64("SELECT 1 FROM warehouse WHERE code = ?", candidate); ++n)
        candidate = code + "-" + std::to_string(n);
    return candidate;
}

std::string target_note(const std::optional<double>& v) {
    if (!v) return "none";
    std::string s = std::to_string(*v);
    // "1500.000000" reads as "1500"
    s.erase(s.find_last_not_of('0') + 1);
    // std::to_string gives six decimals, so 1500 is "1500." after the zeros go and loses the point
    // here, while 12.5 is already "12.5". The point also stops the erase from eating the zeros of
    // 1500 itself.
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

}  // namespace

std::vector<StoreRow> stores(storage::Db& c, bool active_only) {
    std::vector<StoreRow> out;
    auto s = c.prepare(kStoreColumns + "WHERE " + kBranch + (active_only ? " AND active = 1" : "") +
                       " ORDER BY active DESC, id");
    while (s.step())
        out.push_back(read_store(s));
    return out;
}

std::optional<StoreRow> find_store(storage::Db& c, int64_t id) {
    auto s = c.prepare(kStoreColumns + "WHERE id = ? AND " + kBranch);
    s.bind(1, id);
    if (!s.step()) return std::nullopt;
    return read_store(s);
}

std::map<int64_t, int64_t> sale_counts(storage::Db& c) {
    return counts_of(c,
                     "SELECT store_id, COUNT(*) FROM sale WHERE store_id IS NOT NULL "
                     "GROUP BY store_id");
}

std::map<int64_t, int64_t> staff_counts(storage::Db& c) {
    return counts_of(c,
                     "SELECT store_id, COUNT(*) FROM app_user WHERE active = 1 AND store_id IS "
                     "NOT NULL GROUP BY store_id");
}

// Looks for the row by its flag, not its code, and takes the lowest id if several are flagged. The
// insert runs only when none is found, so later calls return the same row.
int64_t shared_store_id(storage::Db& c) {
    if (auto id = c.scalar_i64("SELECT id FROM store WHERE is_shared = 1 ORDER BY id LIMIT 1"))
        return *id;
    // A branch may already carry the code: the cost centre then takes the next free one.
    std::string code = "SHARED";
    for (int n = 2; c.scalar_i64("SELECT 1 FROM store WHERE code = ?", code); ++n)
        code = "SHARED-" + std::to_string(n);
    c.run("INSERT INTO store(code, name, is_shared, active) VALUES(?, 'Shared / HQ', 1, 1)", code);
    return c.last_insert_id();
}

std::optional<int64_t> user_store_choice(storage::Db& c, std::string_view raw) {
    const std::string text = util::trim(raw);
    if (text.empty()) return std::nullopt;
    // An id as the store picker sends it: "1.5" or "1e0" is no store's id.
    const auto id = util::parse_positive_id(text);
    if (!id) throw HttpError(400, "bad store");
    if (!c.scalar_i64(std::string("SELECT 1 FROM store WHERE id = ? AND active = 1 AND ") + kBranch,
                      id))
        throw HttpError(400, "bad store");
    return *id;
}

std::optional<int64_t> first_active_branch(storage::Db& c, std::optional<int64_t> except) {
    // IS NOT compares NULL as a value: with no `except` the condition holds for each row, whereas
    // <> would match none.
    return c.scalar_i64(std::string("SELECT id FROM store WHERE active = 1 AND ") + kBranch +
                            " AND id IS NOT ? ORDER BY id LIMIT 1",
                        except);
}

// The two empty results differ from a refusal: "" or "abc" clears the target, 0 is kept as a real
// target, and -1 throws. `field` serves only to name the input in the message.
std::optional<double> parse_target(std::string_view field, std::string_view raw) {
    const auto v = util::parse_number(util::trim(raw));
    if (!v) return std::nullopt;
    if (*v < 0) throw HttpError(400, std::string(field) + " must not be negative");
    if (*v > kMaxStoreTarget) throw HttpError(400, std::string(field) + " is too large");
    return v;
}

CreatedStore create_store_in_tx(storage::Db& c, std::optional<int64_t> actor, const NewStore& in) {
    CreatedStore out;
    out.code = util::to_upper_ascii(util::trim(in.code));
    const std::string name = util::trim(in.name);
    if (out.code.empty() || name.empty()) throw FlashRefusal("st.bad_input");
    // Compares without case because the new code is upper-cased but a stored one may not be: "ash"
    // typed here also collides with an existing "Ash". There is no branch filter, so closed stores
    // and the shared one count too.
    if (c.scalar_i64("SELECT 1 FROM store WHERE code = ? COLLATE NOCASE", out.code))
        throw FlashRefusal("st.dup");
    c.run("INSERT INTO store(code, name, address, phone, is_shared, active) VALUES(?,?,?,?,0,1)",
          out.code, name, util::trim(in.address), util::trim(in.phone));
    // Must be read before the warehouse insert, which would replace the last inserted id.
    out.id = c.last_insert_id();
    out.warehouse_code = free_warehouse_code(c, out.code);
    c.run("INSERT INTO warehouse(code, name, active, store_id) VALUES(?, ?, 1, ?)",
          out.warehouse_code, name, out.id);
    storage::write_audit(c, actor, "store_create", "store", out.id,
                         "code=" + out.code + " name=" + name + " warehouse=" + out.warehouse_code);
    return out;
}

void save_store_in_tx(storage::Db& c, std::optional<int64_t> actor, int64_t id,
                      const StoreEdit& in) {
    const std::string name = util::trim(in.name);
    if (name.empty()) throw FlashRefusal("st.bad_input");
    auto before = find_store(c, id);
    if (!before) throw HttpError(404, "Store not found");
    StoreRow after = *before;
    after.name = name;
    after.address = util::trim(in.address);
    after.phone = util::trim(in.phone);
    // Both targets are parsed before the UPDATE, so a refused number throws before the row is
    // touched.
    after.daily_target_tmt = parse_target("daily_target_tmt", in.daily_target_tmt);
    after.monthly_target_tmt = parse_target("monthly_target_tmt", in.monthly_target_tmt);
    c.run(
        "UPDATE store SET name = ?, address = ?, phone = ?, daily_target_tmt = ?, "
        "monthly_target_tmt = ? WHERE id = ?",
        after.name, after.address, after.phone, after.daily_target_tmt, after.monthly_target_tmt,
        id);
    // Compares trimmed new values with the row as read before the UPDATE. The audit note gives the
    // new name and targets but only says that the address or phone changed; a target going from
    // 1500 to blank reads "daily_target=none". A save that alters nothing still writes an audit
    // row.
    std::vector<std::string> changed;
    if (after.name != before->name) changed.push_back("name=" + after.name);
    if (after.address != before->address) changed.push_back("address");
    if (after.phone != before->phone) changed.push_back("phone");
    if (after.daily_target_tmt != before->daily_target_tmt)
        changed.push_back("daily_target=" + target_note(after.daily_target_tmt));
    if (after.monthly_target_tmt != before->monthly_target_tmt)
        changed.push_back("monthly_target=" + target_note(after.monthly_target_tmt));
    storage::write_audit(c, actor, "store_update", "store", id,
                         changed.empty() ? "no change" : util::join(changed, " "));
}

StoreToggle toggle_store_active_in_tx(storage::Db& c, std::optional<int64_t> actor, int64_t id) {
    auto store = find_store(c, id);
    if (!store) throw HttpError(404, "Store not found");
    StoreToggle out;
    // Reopening only sets the flag: users moved away at closing stay where they are, and
    // `users_moved` and `moved_to` keep their defaults.
    if (!store->active) {
        c.run("UPDATE store SET active = 1 WHERE id = ?", id);
        out.active = true;
        storage::write_audit(c, actor, "store_reopen", "store", id, "reopened " + store->code);
        return out;
    }
    if (storage::store_count(c) <= 1) throw FlashRefusal("st.last_store");
    // The store is still active at this point, so it has to be excluded by id or it could be
    // picked as its own successor. The result is dereferenced below, hence the second check.
    out.moved_to = first_active_branch(c, id);
    if (!out.moved_to) throw FlashRefusal("st.last_store");
    out.users_moved =
        c.run("UPDATE app_user SET store_id = ? WHERE store_id = ?", *out.moved_to, id);
    c.run("UPDATE store SET active = 0 WHERE id = ?", id);
    storage::write_audit(c, actor, "store_close", "store", id,
                         "closed " + store->code + "; " + std::to_string(out.users_moved) +
                             " user(s) moved to store " + std::to_string(*out.moved_to));
    return out;
}

StockByStore stock_by_store(storage::Db& c) {
    StockByStore out;
    std::map<int64_t, size_t> local_col;  // store id → column
    for (const auto& s : stores(c, true)) {
        // The column count before the push is the index of the column about to be added.
        local_col[s.id] = out.columns.size();
        out.columns.push_back({s.code, s.name, s.id, std::nullopt});
    }
    std::map<std::string, size_t> remote_col;  // reported store code → column
    {
        // Codes are checked against the whole store table, so a closed branch or the shared cost
        // centre gets no column here either. A group without any non-empty name shows its code as
        // the name.
        auto s = c.prepare(
            "SELECT store_code, COALESCE(MAX(NULLIF(store_name, '')), store_code), "
            "MAX(updated_at) FROM stock_snapshot WHERE COALESCE(store_code, '') <> '' AND "
            "store_code NOT IN (SELECT code FROM store) GROUP BY store_code ORDER BY store_code");
        while (s.step()) {
            remote_col[s.text(0)] = out.columns.size();
            out.columns.push_back({s.text(0), s.text(1), std::nullopt, s.opt_text(2)});
        }
    }
    std::map<std::string, StockRow> by_code;  // item code → row
    std::vector<std::string> order;           // item codes by name
    {
        auto s = c.prepare(
            "SELECT code, name, COALESCE(uom, '') FROM item WHERE active = 1 AND "
            "COALESCE(is_service, 0) = 0 ORDER BY name, code");
        while (s.step()) {
            // `qty` is sized from the finished column list, so both column steps must come before
            // this one; a column added later would be indexed past its end.
            StockRow r{s.text(0), s.text(1), s.text(2), std::vector<double>(out.columns.size()), 0};
            order.push_back(r.code);
            by_code.emplace(r.code, std::move(r));
        }
    }
    {
        auto s = c.prepare(
            "SELECT i.code, w.store_id, SUM(l.qty_remaining) FROM lot l "
            "JOIN item i ON i.id = l.item_id JOIN warehouse w ON w.id = l.warehouse_id "
            "WHERE l.qty_remaining > 0 AND w.store_id IS NOT NULL GROUP BY i.code, w.store_id");
        while (s.step()) {
            auto row = by_code.find(s.text(0));
            auto col = local_col.find(s.i64(1));
            // Drops lots of inactive or service items, which have no row, and lots in closed or
            // shared stores, which have no column.
            if (row == by_code.end() || col == local_col.end()) continue;
            row->second.qty[col->second] += s.f64(2);
        }
    }
    {
        // This query does not exclude local store codes; the `remote_col` lookup does, so a
        // branch's stock is not counted again from a snapshot.
        auto s = c.prepare(
            "SELECT item_code, store_code, SUM(qty) FROM stock_snapshot "
            "WHERE COALESCE(store_code, '') <> '' GROUP BY item_code, store_code");
        while (s.step()) {
            auto row = by_code.find(s.text(0));
            auto col = remote_col.find(s.text(1));
            if (row == by_code.end() || col == remote_col.end()) continue;
            row->second.qty[col->second] += s.f64(2);
        }
    }
    // `by_code` is sorted by item code, so walking `order` is what gives rows by name. Moving a
    // row out leaves its map entry hollow, which is fine as the map is not read again.
    for (const auto& code : order) {
        StockRow& r = by_code.at(code);
        for (double q : r.qty)
            r.total += q;
        // The test is on the sum, not on single columns: 5 in one store and a reported -5 in
        // another total 0, and the item is left out.
        if (r.total > util::kQtyTolerance) out.rows.push_back(std::move(r));
    }
    return out;
}

}  // namespace qm::access
