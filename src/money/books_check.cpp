#include "money/books_check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "money/chart.h"
#include "money/ledger.h"
#include "storage/catalog.h"

namespace qm::money {

namespace {

constexpr double kPostingTolerance = 1e-6;
// Subledgers against ledger accounts: half a cent, as the reconciliations compare.
constexpr double kReconcileTolerance = 0.005;

std::string fmt(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", v);
    return buf;
}

void add(std::vector<Violation>& out, const char* rule, std::string detail) {
    out.push_back({rule, std::move(detail)});
}

// Each document's ledger rows balance in the base and in the secondary currency.
void check_balanced(storage::Db& c, std::vector<Violation>& out) {
    auto st = c.prepare(
        "SELECT source_table, source_id, SUM(debit_tmt) - SUM(credit_tmt), "
        "SUM(COALESCE(debit_usd,0)) - SUM(COALESCE(credit_usd,0)) "
        "FROM gl_entry GROUP BY source_table, source_id");
    while (st.step()) {
        double tmt = st.f64(2), usd = st.f64(3);
        if (std::fabs(tmt) > kPostingTolerance || std::fabs(usd) > kPostingTolerance)
            add(out, "unbalanced",
                st.text(0) + " #" + st.text(1) + ": debit − credit = " + fmt(tmt) + " (base), " +
                    fmt(usd) + " (secondary)");
    }
}

// A row is one side of a pair: exactly one positive side, the same side in both
// currencies, nothing negative or not a number.
void check_sides(storage::Db& c, std::vector<Violation>& out) {
    auto st = c.prepare(
        "SELECT id, source_table, source_id, debit_tmt, credit_tmt, COALESCE(debit_usd,0), "
        "COALESCE(credit_usd,0) "
        "FROM gl_entry");
    while (st.step()) {
        const double d = st.f64(3), cr = st.f64(4), du = st.f64(5), cu = st.f64(6);
        const bool null_amount = st.is_null(3) || st.is_null(4);
        const bool negative = d < 0 || cr < 0 || du < 0 || cu < 0;
        const bool one_side = (d > 0) != (cr > 0);
        const bool same_side = (d > 0) ? cu == 0 : du == 0;
        if (null_amount || negative || !one_side || !same_side || std::isnan(d) || std::isnan(cr))
            add(out, "row_sides",
                "gl_entry #" + st.text(0) + " (" + st.text(1) + " #" + st.text(2) + "): debit " +
                    fmt(d) + " / credit " + fmt(cr) + ", secondary " + fmt(du) + " / " + fmt(cu));
    }
}

void check_accounts(storage::Db& c, std::vector<Violation>& out) {
    auto st = c.prepare(
        "SELECT g.coa_code, COUNT(*) FROM gl_entry g LEFT JOIN coa a ON a.code = g.coa_code "
        "WHERE a.code IS NULL GROUP BY g.coa_code");
    while (st.step())
        add(out, "unknown_account",
            "account " + (st.is_null(0) ? std::string("(empty)") : st.text(0)) + " on " +
                st.text(1) + " ledger rows is not in the chart");
}

void check_sources(storage::Db& c, std::vector<Violation>& out) {
    const auto& known = ledger_sources();
    const std::set<std::string> allowed(known.begin(), known.end());
    auto st = c.prepare("SELECT source_table, COUNT(*) FROM gl_entry GROUP BY source_table");
    while (st.step()) {
        std::string s = st.is_null(0) ? "" : st.text(0);
        if (!allowed.count(s))
            add(out, "unknown_source",
                "source '" + s + "' on " + st.text(1) + " ledger rows is not a known document");
    }
}

double gl_net(storage::Db& c, std::string_view coa) {
    auto st = c.prepare("SELECT SUM(debit_tmt) - SUM(credit_tmt) FROM gl_entry WHERE coa_code=?");
    st.bind(1, coa);
    return st.step() && !st.is_null(0) ? st.f64(0) : 0.0;
}

double scalar_f64(storage::Db& c, const std::string& sql) {
    auto st = c.prepare(sql);
    return st.step() && !st.is_null(0) ? st.f64(0) : 0.0;
}

// Inventory at cost is the value of what the lots still hold; goods consumed before they
// were bought is the value of the placeholder holes.
void check_lots_against_ledger(storage::Db& c, std::vector<Violation>& out) {
    if (!storage::table_exists(c, "lot")) return;
    const bool backorders = storage::has_column(c, "lot", "is_backorder");
    double lots =
        scalar_f64(c, "SELECT SUM(qty_remaining * unit_cost_tmt) FROM lot WHERE qty_remaining > 0");
    double inv = gl_net(c, chart::kInventory);
    if (std::fabs(lots - inv) > kReconcileTolerance)
        add(out, "inventory_vs_lots",
            "account " + std::string(chart::kInventory) + " holds " + fmt(inv) +
                " but the lots hold " + fmt(lots));
    double holes = backorders ? scalar_f64(c,
                                           "SELECT SUM(-qty_remaining * unit_cost_tmt) FROM lot "
                                           "WHERE is_backorder=1 AND qty_remaining < 0")
                              : 0.0;
    double consumed = -gl_net(c, chart::kConsumedNotPurchased);
    if (std::fabs(holes - consumed) > kReconcileTolerance)
        add(out, "backorder_vs_ledger",
            "account " + std::string(chart::kConsumedNotPurchased) + " owes " + fmt(consumed) +
                " but the placeholder holes are worth " + fmt(holes));
    if (backorders) {
        auto st = c.prepare(
            "SELECT item_id, warehouse_id, COUNT(*) FROM lot WHERE is_backorder=1 GROUP BY "
            "item_id, warehouse_id "
            "HAVING COUNT(*) > 1");
        while (st.step())
            add(out, "lot_placeholders",
                "item #" + st.text(0) + " in warehouse #" + st.text(1) + " has " + st.text(2) +
                    " placeholder lots");
    }
    auto neg = c.prepare(
        std::string("SELECT id, item_id, qty_remaining FROM lot WHERE qty_remaining < -0.0001") +
        (backorders ? " AND is_backorder=0" : ""));
    while (neg.step())
        add(out, "lot_negative",
            "ordinary lot #" + neg.text(0) + " of item #" + neg.text(1) + " is at " +
                fmt(neg.f64(2)));
    if (storage::has_column(c, "item", "is_service")) {
        auto svc = c.prepare(
            "SELECT l.id, i.code FROM lot l JOIN item i ON i.id = l.item_id WHERE i.is_service = "
            "1");
        while (svc.step())
            add(out, "lot_service", "lot #" + svc.text(0) + " holds service item " + svc.text(1));
    }
}

// Each party ledger row carries the running sum of its party's rows in (date, id) order.
void check_party_ledgers(storage::Db& c, std::vector<Violation>& out) {
    if (!storage::table_exists(c, "ledger")) return;
    auto st = c.prepare(
        "SELECT id, party_id, COALESCE(debit_tmt,0) - COALESCE(credit_tmt,0), balance_tmt FROM "
        "ledger "
        "ORDER BY party_id, dated_at, id");
    std::map<int64_t, double> running;
    std::set<int64_t> reported;
    while (st.step()) {
        int64_t party = st.i64(1);
        double& sum = running[party];
        sum += st.f64(2);
        if (!reported.count(party) &&
            (st.is_null(3) || std::fabs(st.f64(3) - sum) > kPostingTolerance)) {
            reported.insert(party);
            add(out, "party_running_balance",
                "party #" + std::to_string(party) + ": ledger row #" + st.text(0) + " says " +
                    (st.is_null(3) ? "nothing" : fmt(st.f64(3))) + ", the rows sum to " + fmt(sum));
        }
    }
}

// Money accounts: cash accounts together equal the ledger's cash account, bank and card
// accounts its bank account; every movement is positive and names a known direction.
void check_money_accounts(storage::Db& c, std::vector<Violation>& out) {
    if (!storage::table_exists(c, "cash_move") || !storage::table_exists(c, "account")) return;
    auto bad = c.prepare(
        "SELECT id, account_id, direction, amount_tmt FROM cash_move "
        "WHERE direction NOT IN ('in','out') OR NOT (amount_tmt > 0) OR account_id NOT IN (SELECT "
        "id FROM account)");
    while (bad.step())
        add(out, "cash_move_shape",
            "movement #" + bad.text(0) + " of account #" + bad.text(1) + ": " + bad.text(2) + " " +
                fmt(bad.f64(3)));
    const char* by_kind =
        "SELECT SUM(CASE m.direction WHEN 'in' THEN m.amount_tmt ELSE -m.amount_tmt END) FROM "
        "cash_move m "
        "JOIN account a ON a.id = m.account_id WHERE ";
    double cash = scalar_f64(c, std::string(by_kind) + "a.kind NOT IN ('bank','card')");
    double bank = scalar_f64(c, std::string(by_kind) + "a.kind IN ('bank','card')");
    double gl_cash = gl_net(c, chart::kCash), gl_bank = gl_net(c, chart::kBank);
    if (std::fabs(cash - gl_cash) > kReconcileTolerance)
        add(out, "cash_vs_ledger",
            "cash accounts hold " + fmt(cash) + " but account " + std::string(chart::kCash) +
                " holds " + fmt(gl_cash));
    if (std::fabs(bank - gl_bank) > kReconcileTolerance)
        add(out, "bank_vs_ledger",
            "bank and card accounts hold " + fmt(bank) + " but account " +
                std::string(chart::kBank) + " holds " + fmt(gl_bank));
}

// A posted purchase: its total is the sum of its lines, each line made one lot of its
// quantity at its cost, and its ledger pairs put exactly the total into stock (or the
// bill's cost account). A voided one keeps no money, ledger or lot trace.
void check_purchases(storage::Db& c, std::vector<Violation>& out) {
    if (!storage::table_exists(c, "purchase") || !storage::table_exists(c, "purchase_line")) return;
    auto tot = c.prepare(
        "SELECT p.id, p.doc_no, p.total_tmt, COALESCE((SELECT SUM(line_total_tmt) FROM "
        "purchase_line l WHERE l.purchase_id = p.id), 0), "
        "(SELECT COUNT(*) FROM purchase_line l WHERE l.purchase_id = p.id) "
        "FROM purchase p WHERE p.status = 'posted'");
    while (tot.step()) {
        if (tot.i64(4) > 0 && std::fabs(tot.f64(2) - tot.f64(3)) >
                                  kPostingTolerance * std::max(1.0, std::fabs(tot.f64(2))))
            add(out, "purchase_total",
                tot.text(1) + ": total " + fmt(tot.f64(2)) + " but lines sum to " +
                    fmt(tot.f64(3)));
    }
    auto lines = c.prepare(
        "SELECT p.doc_no, l.id, l.qty, l.unit_cost_tmt, lot.id, lot.qty_received, "
        "lot.unit_cost_tmt, lot.item_id, l.item_id "
        "FROM purchase_line l JOIN purchase p ON p.id = l.purchase_id LEFT JOIN lot ON lot.id = "
        "l.lot_id "
        "WHERE p.status = 'posted'");
    while (lines.step()) {
        if (lines.is_null(4)) {
            add(out, "purchase_lot", lines.text(0) + " line #" + lines.text(1) + " has no lot");
        } else if (std::fabs(lines.f64(2) - lines.f64(5)) > kPostingTolerance ||
                   lines.i64(7) != lines.i64(8)) {
            add(out, "purchase_lot",
                lines.text(0) + " line #" + lines.text(1) + " received " + fmt(lines.f64(2)) +
                    " but its lot #" + lines.text(4) + " records " + fmt(lines.f64(5)));
        }
    }
    // Into stock (or the bill's cost account) goes the total, less what the new lots gave
    // to backorder holes; the supplier is owed what was not paid at once.
    const bool absorb = storage::has_column(c, "purchase", "absorb_cost_tmt");
    const bool cost_coa = storage::has_column(c, "purchase", "cost_coa");
    auto gl = c.prepare(std::string("SELECT p.doc_no, p.total_tmt - ") +
                        (absorb ? "COALESCE(p.absorb_cost_tmt, 0)" : "0") +
                        ", COALESCE(p.total_tmt, 0) - COALESCE(p.paid_tmt, 0), "
                        "COALESCE((SELECT SUM(g.debit_tmt - g.credit_tmt) FROM gl_entry g WHERE "
                        "g.source_table='purchase' "
                        "          AND g.source_id=p.id AND g.coa_code = " +
                        (cost_coa ? "COALESCE(p.cost_coa, ?1)" : "?1") +
                        "), 0), "
                        "COALESCE((SELECT SUM(g.credit_tmt - g.debit_tmt) FROM gl_entry g WHERE "
                        "g.source_table='purchase' "
                        "          AND g.source_id=p.id AND g.coa_code = ?2), 0) "
                        "FROM purchase p WHERE p.status = 'posted'");
    gl.bind_all(chart::kInventory, chart::kPayable);
    while (gl.step()) {
        if (std::fabs(gl.f64(1) - gl.f64(3)) > kReconcileTolerance)
            add(out, "purchase_ledger",
                gl.text(0) + ": " + fmt(gl.f64(1)) + " should reach stock but the ledger shows " +
                    fmt(gl.f64(3)));
        double owed = std::fabs(gl.f64(2)) > 1e-6 ? gl.f64(2) : 0.0;
        if (std::fabs(owed - gl.f64(4)) > kReconcileTolerance)
            add(out, "purchase_ledger",
                gl.text(0) + ": " + fmt(owed) + " is owed to the supplier but account " +
                    std::string(chart::kPayable) + " shows " + fmt(gl.f64(4)));
    }
    auto voided = c.prepare(
        "SELECT p.doc_no, "
        "(SELECT COUNT(*) FROM gl_entry g WHERE g.source_table='purchase' AND g.source_id=p.id) + "
        "(SELECT COUNT(*) FROM cash_move m WHERE m.source_table='purchase' AND m.source_id=p.id) + "
        "(SELECT COUNT(*) FROM ledger d WHERE d.source_table='purchase' AND d.source_id=p.id) + "
        "(SELECT COUNT(*) FROM lot WHERE lot.purchase_id=p.id) "
        "FROM purchase p WHERE p.status = 'reversed'");
    while (voided.step())
        if (voided.i64(1) > 0)
            add(out, "purchase_void",
                voided.text(0) + " is voided but " + voided.text(1) +
                    " money, ledger or lot rows remain");
}

// Document numbers are PREFIX-YYYYMMDD-NNNN of their own date and unique.
void check_doc_numbers(storage::Db& c, std::vector<Violation>& out) {
    for (const char* table :
         {"sale", "purchase", "payment", "sales_return", "journal_entry", "stock_count"}) {
        if (!storage::table_exists(c, table)) continue;
        auto st = c.prepare(std::string("SELECT id, doc_no, doc_date FROM ") + table);
        std::set<std::string> seen;
        while (st.step()) {
            std::string no = st.text(1), date = st.text(2);
            auto first = no.find('-'), last = no.rfind('-');
            bool ok = first != std::string::npos && last != first && first > 0 &&
                      last - first == 9 && no.size() - last - 1 >= 4;
            if (ok) {
                std::string ymd = no.substr(first + 1, 8), seq = no.substr(last + 1);
                std::string expect = date.size() >= 10
                                         ? date.substr(0, 4) + date.substr(5, 2) + date.substr(8, 2)
                                         : "";
                ok = ymd == expect && seq.find_first_not_of("0123456789") == std::string::npos;
            }
            if (!ok)
                add(out, "doc_number",
                    std::string(table) + " #" + st.text(0) + ": '" + no + "' for " + date);
            if (!seen.insert(no).second)
                add(out, "doc_number", std::string(table) + ": '" + no + "' is used twice");
        }
    }
}

// Rows that belong to a store say which one.
void check_store_attribution(storage::Db& c, std::vector<Violation>& out) {
    if (!storage::table_exists(c, "store")) return;
    for (const char* table :
         {"gl_entry", "cash_move", "purchase", "sale", "payment", "sales_return"}) {
        if (!storage::has_column(c, table, "store_id")) continue;
        auto n =
            c.scalar_i64(std::string("SELECT COUNT(*) FROM ") + table + " WHERE store_id IS NULL")
                .value_or(0);
        if (n > 0)
            add(out, "store_missing", std::to_string(n) + " " + table + " rows have no store");
    }
}

}  // namespace

const std::vector<std::string>& ledger_sources() {
    static const std::vector<std::string> s = [] {
        std::vector<std::string> out;
        for (auto src : gl_sources())
            out.emplace_back(src);
        return out;
    }();
    return s;
}

std::vector<Violation> check_books(storage::Db& c) {
    std::vector<Violation> out;
    check_balanced(c, out);
    check_sides(c, out);
    check_accounts(c, out);
    check_sources(c, out);
    check_lots_against_ledger(c, out);
    check_party_ledgers(c, out);
    check_money_accounts(c, out);
    check_purchases(c, out);
    check_doc_numbers(c, out);
    check_store_attribution(c, out);
    return out;
}

}  // namespace qm::money
