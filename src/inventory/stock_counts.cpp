#include "inventory/stock_counts.h"

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "inventory/lots.h"
#include "money/chart.h"
#include "money/currency.h"
#include "money/ledger.h"
#include "money/period.h"
#include "storage/catalog.h"
#include "storage/connection.h"
#include "util/errors.h"
#include "util/money.h"
#include "util/strict.h"
#include "util/text.h"

namespace qm::inventory {

using nlohmann::json;
using storage::Db;
namespace chart = money::chart;

namespace {

struct Head {
    int64_t warehouse_id = 0;
    std::string doc_no, doc_date, status;
};

std::optional<Head> read_head(Db& c, int64_t count_id) {
    auto st =
        c.prepare("SELECT warehouse_id, doc_no, doc_date, status FROM stock_count WHERE id = ?");
    st.bind(1, count_id);
    if (!st.step()) return std::nullopt;
    return Head{st.i64(0), st.text(1), st.text(2), st.text(3)};
}

Head require_head(Db& c, int64_t count_id) {
    auto h = read_head(c, count_id);
    if (!h) throw HttpError(404, "Stock count not found");
    return *h;
}

void check_counted(double qty) {
    if (std::isnan(qty) || std::isinf(qty))
        throw HttpError(400, "Counted quantity must be a number");
    if (qty < 0) refuse_code(400, "neg_count");
    if (qty > kMaxLotQty) throw HttpError(400, "Counted quantity is too large");
}

// The draft a save goes into: the one named, the warehouse's newest, or a new one (then
// `created`).
int64_t draft_for(Db& c, const DraftSave& in, bool& created) {
    std::optional<int64_t> id = in.count_id;
    if (!id && in.resume)
        id = c.scalar_i64(
            "SELECT id FROM stock_count WHERE warehouse_id = ? AND status = 'draft' "
            "ORDER BY doc_date DESC, id DESC LIMIT 1",
            in.warehouse_id);
    if (id) {
        auto h = read_head(c, *id);
        if (!h || h->status != "draft" || h->warehouse_id != in.warehouse_id)
            refuse_code(400, "not_draft");
        return *id;
    }
    const std::string no = money::next_doc_no(c, "stock_count", "SC", in.date);
    c.run(
        "INSERT INTO stock_count(doc_no, warehouse_id, doc_date, status, notes, user_id) "
        "VALUES(?, ?, ?, 'draft', ?, ?)",
        no, in.warehouse_id, in.date,
        util::trim(in.notes).empty() ? std::optional<std::string>() : std::optional(in.notes),
        in.user_id);
    created = true;
    return c.last_insert_id();
}

struct Line {
    int64_t id = 0, item_id = 0;
    double variance = 0, unit_cost_tmt = 0, unit_cost_usd = 0;
};

void write_alloc(Db& c, int64_t line_id, int64_t lot_id, double qty_delta, double cost_tmt,
                 double cost_usd) {
    auto st = c.prepare(
        "INSERT INTO stock_count_alloc(count_line_id, lot_id, qty_delta, unit_cost_tmt, "
        "unit_cost_usd) VALUES(?, ?, ?, ?, ?)");
    st.bind_all(line_id, lot_id, qty_delta, cost_tmt, cost_usd);
    st.run();
}

}  // namespace

// Saving a draft. Invariant: a line's book quantity and costs are read once, at the item's
// first save into the draft, and never again; a save changes only what was counted.
int64_t save_stock_count_draft(Db& c, const DraftSave& in) {
    // Checked before the first write: a save is refused whole or taken whole.
    for (const auto& l : in.lines)
        check_counted(l.counted_qty);
    if (!util::parse_iso_date(in.date)) throw HttpError(400, money::kBadDocDate);
    auto active = c.scalar_i64("SELECT active FROM warehouse WHERE id = ?", in.warehouse_id);
    if (!active) throw HttpError(404, "Warehouse not found");
    if (*active == 0) throw HttpError(400, "Warehouse is not active");

    storage::WriteUnit unit(c, "stock_count_save");
    bool created = false;
    const int64_t id = draft_for(c, in, created);
    const std::string no = *c.scalar_text("SELECT doc_no FROM stock_count WHERE id = ?", id);
    if (!created && !util::trim(in.notes).empty())
        c.run("UPDATE stock_count SET notes = ? WHERE id = ?", in.notes, id);

    // A later line of an item replaces an earlier one; the first line keeps its place.
    std::vector<int64_t> order;
    std::map<int64_t, double> counted;
    for (const auto& l : in.lines) {
        if (!counted.count(l.item_id)) order.push_back(l.item_id);
        counted[l.item_id] = l.counted_qty;
    }
    auto kind = c.prepare("SELECT COALESCE(is_service, 0) FROM item WHERE id = ?");
    auto existing =
        c.prepare("SELECT id, book_qty FROM stock_count_line WHERE count_id = ? AND item_id = ?");
    auto update = c.prepare(
        "UPDATE stock_count_line SET counted_qty = ?, variance = ? WHERE id = ? "
        "AND (counted_qty IS NOT ? OR variance IS NOT ?)");
    auto insert = c.prepare(
        "INSERT INTO stock_count_line(count_id, item_id, book_qty, counted_qty, variance, "
        "unit_cost_tmt, unit_cost_usd, value_tmt) VALUES(?, ?, ?, ?, ?, ?, ?, 0)");
    int64_t written = 0;
    for (const int64_t item : order) {
        kind.reset();
        kind.bind(1, item);
        if (!kind.step() || kind.i64(0) != 0) continue;  // gone, or a service: nothing to count
        const double qty = counted[item];
        existing.reset();
        existing.bind_all(id, item);
        if (existing.step()) {
            const int64_t line = existing.i64(0);
            const double variance = qty - existing.f64(1);
            update.reset();
            update.bind_all(qty, variance, line, qty, variance);
            update.run();
            written += c.changes();
            continue;
        }
        const double book = item_book_qty(c, item, in.warehouse_id);
        const AvgCost cost = current_avg_cost(c, item, in.warehouse_id);
        insert.reset();
        insert.bind_all(id, item, book, qty, qty - book, cost.unit_cost_tmt, cost.unit_cost_usd);
        insert.run();
        ++written;
    }
    if (created || written > 0)
        storage::write_audit(c, in.user_id, "stock_count_save", "stock_count", id,
                             no + ": " + std::to_string(written) + " lines");
    unit.commit();
    return id;
}

// Completing a count. Invariant: every unit that moves is on an allocation row with the
// cost it moved at, and the count's stored totals are exactly those rows valued:
//   1. A shortage draws −variance first in, first out from the lots with stock (never a
//      placeholder, never below zero); what they cannot give is reported, not booked. The
//      line's value is −(cost drawn); the shrink total is the sum of those costs.
//   2. A surplus becomes a lot of its own at the line's frozen costs, dated the count's
//      date at the day's rate; the line's value is variance × frozen cost.
//   3. The totals go on the count, which then posts from them alone: the ledger moves 1300
//      by exactly what the lots gained and lost.
std::vector<CappedLine> complete_stock_count_in_tx(Db& c, int64_t count_id,
                                                   std::optional<int64_t> user_id) {
    storage::require_transaction(c, "complete_stock_count_in_tx");
    const Head h = require_head(c, count_id);
    if (h.status != "draft") refuse_code(400, "not_draft");
    std::vector<Line> lines;
    {
        auto st = c.prepare(
            "SELECT id, item_id, variance, unit_cost_tmt, unit_cost_usd FROM stock_count_line "
            "WHERE count_id = ? ORDER BY id");
        st.bind(1, count_id);
        while (st.step())
            lines.push_back({st.i64(0), st.i64(1), st.f64(2), st.f64(3), st.f64(4)});
    }
    if (lines.empty()) refuse_code(400, "no_lines");
    // The number was issued when the draft was begun; the books may have been closed since.
    money::assert_period_open(c, h.doc_date);
    const double rate = money::secondary_rate(c, h.doc_date);

    std::vector<CappedLine> capped;
    double shrink = 0, surplus = 0;
    auto set_value = c.prepare("UPDATE stock_count_line SET value_tmt = ? WHERE id = ?");
    for (const auto& l : lines) {
        if (std::fabs(l.variance) < util::kQtyTolerance) continue;
        double value = 0;
        if (l.variance < 0) {
            const Draw d = fifo_draw_in_tx(c, l.item_id, h.warehouse_id, -l.variance);
            for (const auto& a : d.allocs)
                write_alloc(c, l.id, a.lot_id, -a.qty, a.unit_cost_tmt, a.unit_cost_usd);
            if (d.shortfall_qty > util::kDocTolerance)
                capped.push_back({l.item_id, -l.variance, -l.variance - d.shortfall_qty});
            shrink += d.cost_tmt;
            value = -d.cost_tmt;
        } else {
            NewLot n;
            n.item_id = l.item_id;
            n.warehouse_id = h.warehouse_id;
            n.qty = l.variance;
            n.unit_cost_tmt = l.unit_cost_tmt;
            n.unit_cost_usd = l.unit_cost_usd;
            n.fx_rate = rate;
            n.received_at = h.doc_date;
            n.notes = "Stock count surplus — " + h.doc_no;
            const int64_t lot = create_lot_in_tx(c, n);
            write_alloc(c, l.id, lot, l.variance, l.unit_cost_tmt, l.unit_cost_usd);
            value = l.variance * l.unit_cost_tmt;
            surplus += value;
        }
        set_value.reset();
        set_value.bind_all(value, l.id);
        set_value.run();
    }
    c.run("UPDATE stock_count SET status = 'posted', shrink_tmt = ?, surplus_tmt = ? WHERE id = ?",
          shrink, surplus, count_id);
    replay_stock_count_gl(c, count_id);
    storage::write_audit(c, user_id, "stock_count_complete", "stock_count", count_id, h.doc_no);
    return capped;
}

int64_t do_stock_count_in_tx(Db& c, int64_t warehouse_id, std::string_view date,
                             const std::vector<CountLineInput>& lines,
                             std::optional<int64_t> user_id, std::string_view notes) {
    storage::require_transaction(c, "do_stock_count_in_tx");
    DraftSave in;
    in.warehouse_id = warehouse_id;
    in.date = std::string(date);
    in.lines = lines;
    in.user_id = user_id;
    in.notes = std::string(notes);
    in.resume = false;
    const int64_t id = save_stock_count_draft(c, in);
    const auto capped = complete_stock_count_in_tx(c, id, user_id);
    if (!capped.empty()) {
        json list = json::array();
        for (const auto& k : capped)
            list.push_back(
                {{"item_id", k.item_id}, {"requested", k.requested}, {"capped", k.capped}});
        throw HttpError::json(400, json{{"code", "stock_short"}, {"capped", list}}.dump());
    }
    return id;
}

// The count's pairs come from its two stored totals and nothing else, so the live posting
// and a rebuild give the same rows; they belong to the store of the counted warehouse.
void replay_stock_count_gl(Db& c, int64_t count_id) {
    auto st = c.prepare(
        "SELECT s.doc_no, s.doc_date, s.status, s.shrink_tmt, s.surplus_tmt, w.store_id "
        "FROM stock_count s LEFT JOIN warehouse w ON w.id = s.warehouse_id WHERE s.id = ?");
    st.bind(1, count_id);
    if (!st.step())
        throw std::invalid_argument("replay_stock_count_gl: no stock count #" +
                                    std::to_string(count_id));
    if (st.text(2) != "posted") return;
    const std::string no = st.text(0), date = st.text(1);
    const double shrink = st.f64(3), surplus = st.f64(4);
    money::StoreScope scope(c, st.opt_i64(5));
    money::GlDay day = money::gl_day(c, date);
    if (shrink > util::kDocTolerance)
        money::post_gl(c, day, "stock_count", count_id, chart::kInventoryAdjustment,
                       chart::kInventory, shrink, no + " stock shortage");
    if (surplus > util::kDocTolerance)
        money::post_gl(c, day, "stock_count", count_id, chart::kInventory,
                       chart::kInventoryAdjustment, surplus, no + " stock surplus");
}

// Reversing a count. Invariant: the lots and 1300 move by the same value, the value the
// count's own pairs carried, so deleting those pairs leaves 1300 equal to the lots:
//   1. Every unit a shortage drew goes back at the cost it was drawn at (restore_drawn_in_tx:
//      into its lot, or — when that lot's cost was corrected since — into a lot of its own
//      at the drawn cost, since the correction already revalued what stayed behind).
//   2. A surplus lot whose cost was corrected since is first brought back to the count's
//      cost by a journalled cost correction (a lot_adjust row and its pair, which a rebuild
//      replays), then emptied: it gives up exactly the value the surplus pair put in.
//   3. The count's pairs go; the count and its rows stay as history.
bool reverse_stock_count_in_tx(Db& c, int64_t count_id, std::optional<int64_t> user_id) {
    storage::require_transaction(c, "reverse_stock_count_in_tx");
    const Head h = require_head(c, count_id);
    if (h.status == "reversed") return false;
    // A draft has booked nothing: discarding it moves no figure of a closed period.
    if (h.status != "draft") money::assert_period_open(c, h.doc_date);

    struct Row {
        int64_t lot_id = 0, item_id = 0;
        double qty = 0, cost_tmt = 0, cost_usd = 0;
    };
    std::vector<Row> drawn, made;
    {
        auto st = c.prepare(
            "SELECT a.lot_id, l.item_id, a.qty_delta, a.unit_cost_tmt, a.unit_cost_usd "
            "FROM stock_count_alloc a JOIN stock_count_line l ON l.id = a.count_line_id "
            "WHERE l.count_id = ? ORDER BY a.id");
        st.bind(1, count_id);
        while (st.step()) {
            Row r{st.i64(0), st.i64(1), st.f64(2), st.f64(3), st.f64(4)};
            (r.qty < 0 ? drawn : made).push_back(r);
        }
    }
    for (const auto& m : made) {
        auto held = c.prepare("SELECT qty_remaining FROM lot WHERE id = ?");
        held.bind(1, m.lot_id);
        if (!held.step() || held.f64(0) < m.qty - util::kQtyTolerance)
            throw HttpError(400, kSurplusGoneText);
    }
    std::vector<Alloc> back;
    for (const auto& d : drawn)
        back.push_back({d.lot_id, -d.qty, d.cost_tmt, d.cost_usd, d.item_id, h.warehouse_id});
    if (!back.empty()) restore_drawn_in_tx(c, back, h.doc_date, "Stock count reversal " + h.doc_no);
    auto lot_cost = c.prepare("SELECT unit_cost_tmt FROM lot WHERE id = ?");
    for (const auto& m : made) {
        lot_cost.reset();
        lot_cost.bind(1, m.lot_id);
        if (lot_cost.step() && std::fabs(lot_cost.f64(0) - m.cost_tmt) > util::kQtyTolerance)
            correct_lot_cost_in_tx(c, m.lot_id, m.cost_tmt, user_id);
        c.run("UPDATE lot SET qty_remaining = MAX(0, qty_remaining - ?) WHERE id = ?", m.qty,
              m.lot_id);
    }
    money::clear_gl_for(c, "stock_count", count_id);
    c.run("UPDATE stock_count SET status = 'reversed' WHERE id = ?", count_id);
    storage::write_audit(c, user_id, "stock_count_reverse", "stock_count", count_id, h.doc_no);
    return true;
}

// ---- reading ------------------------------------------------------------------------------

namespace {

constexpr const char* kCountSelect =
    "SELECT s.id, s.warehouse_id, s.doc_no, s.doc_date, s.status, COALESCE(s.notes, ''), "
    "COALESCE(w.name, ''), COALESCE(NULLIF(u.full_name, ''), u.username, ''), s.created_at, "
    "s.shrink_tmt, "
    "s.surplus_tmt, (SELECT COUNT(*) FROM stock_count_line l WHERE l.count_id = s.id) "
    "FROM stock_count s LEFT JOIN warehouse w ON w.id = s.warehouse_id "
    "LEFT JOIN app_user u ON u.id = s.user_id ";

CountRow count_row(const storage::Stmt& st) {
    CountRow r;
    r.id = st.i64(0);
    r.warehouse_id = st.i64(1);
    r.doc_no = st.text(2);
    r.doc_date = st.text(3);
    r.status = st.text(4);
    r.notes = st.text(5);
    r.wh_name = st.text(6);
    r.user_name = st.text(7);
    r.created_at = st.text(8);
    r.shrink_tmt = st.f64(9);
    r.surplus_tmt = st.f64(10);
    r.n_lines = st.i64(11);
    return r;
}

}  // namespace

std::vector<CountRow> list_stock_counts(Db& c) {
    std::vector<CountRow> out;
    auto st = c.prepare(std::string(kCountSelect) + "ORDER BY s.doc_date DESC, s.id DESC");
    while (st.step())
        out.push_back(count_row(st));
    return out;
}

std::optional<CountRow> find_stock_count(Db& c, int64_t count_id) {
    auto st = c.prepare(std::string(kCountSelect) + "WHERE s.id = ?");
    st.bind(1, count_id);
    if (!st.step()) return std::nullopt;
    return count_row(st);
}

std::vector<CountRow> open_drafts(Db& c) {
    std::vector<CountRow> out;
    auto st = c.prepare(std::string(kCountSelect) +
                        "WHERE s.status = 'draft' AND s.id = (SELECT d.id FROM stock_count d "
                        "WHERE d.warehouse_id = s.warehouse_id AND d.status = 'draft' "
                        "ORDER BY d.doc_date DESC, d.id DESC LIMIT 1) ORDER BY s.warehouse_id");
    while (st.step())
        out.push_back(count_row(st));
    return out;
}

std::vector<CountLineRow> stock_count_lines(Db& c, int64_t count_id) {
    std::vector<CountLineRow> out;
    auto st = c.prepare(
        "SELECT l.id, l.item_id, COALESCE(i.code, ''), COALESCE(i.name, ''), "
        "COALESCE(i.uom, ''), l.book_qty, l.counted_qty, l.variance, l.unit_cost_tmt, "
        "l.value_tmt, (SELECT COALESCE(SUM(a.qty_delta), 0) FROM stock_count_alloc a "
        "WHERE a.count_line_id = l.id) FROM stock_count_line l "
        "LEFT JOIN item i ON i.id = l.item_id WHERE l.count_id = ? ORDER BY l.id");
    st.bind(1, count_id);
    while (st.step()) {
        CountLineRow r;
        r.id = st.i64(0);
        r.item_id = st.i64(1);
        r.item_code = st.text(2);
        r.item_name = st.text(3);
        r.uom = st.text(4);
        r.book_qty = st.f64(5);
        r.counted_qty = st.f64(6);
        r.variance = st.f64(7);
        r.unit_cost_tmt = st.f64(8);
        r.value_tmt = st.f64(9);
        r.applied = st.f64(10);
        out.push_back(std::move(r));
    }
    return out;
}

std::vector<WarehouseStock> warehouse_stock(Db& c, int64_t warehouse_id) {
    std::vector<WarehouseStock> out;
    // "qty_remaining <> 0" lets the planner read the live lots' index alone.
    auto st = c.prepare(
        "SELECT i.id, i.code, i.name, COALESCE(i.uom, ''), s.book, s.value FROM item i JOIN "
        "(SELECT item_id, SUM(qty_remaining) AS book, SUM(qty_remaining * unit_cost_tmt) AS "
        "value FROM lot WHERE warehouse_id = ? AND qty_remaining <> 0 GROUP BY item_id) s "
        "ON s.item_id = i.id WHERE i.active = 1 AND ABS(s.book) > ? ORDER BY i.name, i.id");
    st.bind_all(warehouse_id, util::kQtyTolerance);
    while (st.step()) {
        WarehouseStock w;
        w.id = st.i64(0);
        w.code = st.text(1);
        w.name = st.text(2);
        w.uom = st.text(3);
        w.book = st.f64(4);
        w.cost_tmt = w.book > util::kQtyTolerance ? st.f64(5) / w.book : 0.0;
        out.push_back(std::move(w));
    }
    return out;
}

void ensure_count_alloc_costs(Db& c) {
    const bool tmt =
        storage::add_column(c, "stock_count_alloc", "unit_cost_tmt", "REAL NOT NULL DEFAULT 0");
    storage::add_column(c, "stock_count_alloc", "unit_cost_usd", "REAL NOT NULL DEFAULT 0");
    if (!tmt) return;
    // Older allocations: a surplus lot was made at the line's cost, which it still names
    // unless corrected; a draw took the lot's cost of the day, which the lot still has
    // unless corrected since — the best these files know.
    c.exec(
        "UPDATE stock_count_alloc SET "
        "unit_cost_tmt = COALESCE((SELECT unit_cost_tmt FROM lot WHERE lot.id = lot_id), 0), "
        "unit_cost_usd = COALESCE((SELECT unit_cost_usd FROM lot WHERE lot.id = lot_id), 0) "
        "WHERE qty_delta < 0");
    c.exec(
        "UPDATE stock_count_alloc SET "
        "unit_cost_tmt = COALESCE((SELECT unit_cost_tmt FROM stock_count_line l "
        "WHERE l.id = count_line_id), 0), "
        "unit_cost_usd = COALESCE((SELECT unit_cost_usd FROM stock_count_line l "
        "WHERE l.id = count_line_id), 0) WHERE qty_delta > 0");
}

void ensure_count_line_index(Db& c) {
    if (storage::table_exists(c, "stock_count_line"))
        c.exec(
            "CREATE INDEX IF NOT EXISTS ix_count_line_item ON stock_count_line(count_id, item_id)");
}

}  // namespace qm::inventory
