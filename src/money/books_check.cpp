/*
 * Audits the stored books and returns the disagreements it finds as Violation records, a short
 * rule name with a sentence of detail; it only runs SELECTs and repairs nothing. check_books calls
 * the checks in a fixed order over one connection, and each appends to the same vector, so a
 * finding does not stop the checks after it. Typically a check recomputes a figure from its rows
 * and compares it with the stored one or with the ledger, through gl_net for a whole account and
 * gl_by_doc per document. Many checks first look for their tables and columns and skip or narrow
 * themselves without them.
 */
#include "money/books_check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "money/chart.h"
#include "money/ledger.h"
#include "money/party_ledger.h"
#include "storage/catalog.h"
#include "util/money.h"
#include "util/text.h"

namespace qm::money {

namespace {

// Six decimals keep a difference visible that two would round away. snprintf cuts a number too
// long for the buffer instead of writing past it.
std::string fmt(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", v);
    return buf;
}

// `detail` is taken by value so the long strings the checks build on the spot are moved into the
// record, not copied.
void add(std::vector<Violation>& out, const char* rule, std::string detail) {
    out.push_back({rule, std::move(detail)});
}

// Each document's ledger rows balance in the base and in the secondary currency.
void check_balanced(storage::Db& c, std::vector<Violation>& out) {
    // Grouping needs both columns, because ids of different document tables overlap: sale 5 and
    // purchase 5 are separate documents. A missing secondary amount counts as zero, so a document
    // without any secondary amounts passes that half.
    auto st = c.prepare(
        "SELECT source_table, source_id, SUM(debit_tmt) - SUM(credit_tmt), "
        "SUM(COALESCE(debit_usd,0)) - SUM(COALESCE(credit_usd,0)) "
        "FROM gl_entry GROUP BY source_table, source_id");
    while (st.step()) {
        double tmt = st.f64(2), usd = st.f64(3);
        // Either currency alone is enough to report the document, and the detail gives both
        // differences so the reader sees which one is off.
        if (std::fabs(tmt) > util::kDocTolerance || std::fabs(usd) > util::kDocTolerance)
            add(out, "unbalanced",
                st.text(0) + " #" + st.text(1) + ": debit − credit = " + fmt(tmt) + " (base), " +
                    fmt(usd) + " (secondary)");
    }
}

// A row is one side of a pair: exactly one positive side, the same side in both
// currencies, nothing negative or not a number.
void check_sides(storage::Db& c, std::vector<Violation>& out) {
    // The base amounts are selected raw so that the NULL test below can tell a missing amount from
    // a zero; only the secondary ones default to 0.
    auto st = c.prepare(
        "SELECT id, source_table, source_id, debit_tmt, credit_tmt, COALESCE(debit_usd,0), "
        "COALESCE(credit_usd,0) "
        "FROM gl_entry");
    while (st.step()) {
        const double d = st.f64(3), cr = st.f64(4), du = st.f64(5), cu = st.f64(6);
        const bool null_amount = st.is_null(3) || st.is_null(4);
        const bool negative = d < 0 || cr < 0 || du < 0 || cu < 0;
        // An exclusive or: 5 / 0 passes, while 5 / 5 and 0 / 0 both fail.
        const bool one_side = (d > 0) != (cr > 0);
        // Only the opposite secondary side has to be zero. A base debit may have a secondary debit
        // of 0, as when none was recorded, but not a secondary credit.
        const bool same_side = (d > 0) ? cu == 0 : du == 0;
        // NaN needs its own test because comparisons with it are false: a NaN debit beside a
        // credit of 5 is not negative and looks one-sided, so the other conditions would let it
        // through.
        if (null_amount || negative || !one_side || !same_side || std::isnan(d) || std::isnan(cr))
            add(out, "row_sides",
                "gl_entry #" + st.text(0) + " (" + st.text(1) + " #" + st.text(2) + "): debit " +
                    fmt(d) + " / credit " + fmt(cr) + ", secondary " + fmt(du) + " / " + fmt(cu));
    }
}

// The left join keeps ledger rows whose code matches nothing in the chart, and the WHERE picks
// just those. A NULL code matches nothing either and forms a group of its own, shown as "(empty)".
// Grouping gives one finding per code with its row count, not one per row.
void check_accounts(storage::Db& c, std::vector<Violation>& out) {
    auto st = c.prepare(
        "SELECT g.coa_code, COUNT(*) FROM gl_entry g LEFT JOIN coa a ON a.code = g.coa_code "
        "WHERE a.code IS NULL GROUP BY g.coa_code");
    while (st.step())
        add(out, "unknown_account",
            "account " + (st.is_null(0) ? std::string("(empty)") : st.text(0)) + " on " +
                st.text(1) + " ledger rows is not in the chart");
}

// Compares the distinct source names in the ledger with the list ledger_sources builds from
// gl_sources, so a new kind of posting document must be added there or its rows are reported here.
// A NULL source is looked up as an empty name. There is one finding per name, with the number of
// rows under it.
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

// Balance of one account over the whole ledger, debit minus credit. Accounts that normally stand
// in credit come out negative, so callers negate the result for them. SUM over no rows is NULL,
// which becomes 0: an account never posted to compares as empty.
double gl_net(storage::Db& c, std::string_view coa) {
    auto st = c.prepare("SELECT SUM(debit_tmt) - SUM(credit_tmt) FROM gl_entry WHERE coa_code=?");
    st.bind(1, coa);
    return st.step() && !st.is_null(0) ? st.f64(0) : 0.0;
}

// Runs a complete statement and returns its first column, with NULL or no row read as 0, so that a
// sum over an empty table can be compared like any other. It binds no parameters; callers pass
// whole statements made of fixed text.
double scalar_f64(storage::Db& c, const std::string& sql) {
    auto st = c.prepare(sql);
    return st.step() && !st.is_null(0) ? st.f64(0) : 0.0;
}

// Inventory at cost is the value of what the lots still hold; goods consumed before they
// were bought is the value of the placeholder holes.
void check_lots_against_ledger(storage::Db& c, std::vector<Violation>& out) {
    if (!storage::table_exists(c, "lot")) return;
    // The column decides three things below: whether holes can have a value, whether placeholders
    // are checked for duplicates, and whether negative lots need telling apart.
    const bool backorders = storage::has_column(c, "lot", "is_backorder");
    // Only positive remainders count. A lot with 10 left at 2.00 adds 20, while a placeholder at
    // -3 adds nothing here; mixing it in would net the hole against real stock.
    double lots =
        scalar_f64(c, "SELECT SUM(qty_remaining * unit_cost_tmt) FROM lot WHERE qty_remaining > 0");
    double inv = gl_net(c, chart::kInventory);
    if (std::fabs(lots - inv) > util::kReconcileTolerance)
        add(out, "inventory_vs_lots",
            "account " + std::string(chart::kInventory) + " holds " + fmt(inv) +
                " but the lots hold " + fmt(lots));
    // A hole is a negative remainder, so its sign is turned: -4 at a unit cost of 2.50 is worth
    // 10. Without the column the value is 0, and the ledger account must then be empty as well.
    double holes = backorders ? scalar_f64(c,
                                           "SELECT SUM(-qty_remaining * unit_cost_tmt) FROM lot "
                                           "WHERE is_backorder=1 AND qty_remaining < 0")
                              : 0.0;
    // The account stands in credit while goods are owed, hence the minus: a credit balance of 10
    // becomes 10 and compares directly with the holes.
    double consumed = -gl_net(c, chart::kConsumedNotPurchased);
    if (std::fabs(holes - consumed) > util::kReconcileTolerance)
        add(out, "backorder_vs_ledger",
            "account " + std::string(chart::kConsumedNotPurchased) + " owes " + fmt(consumed) +
                " but the placeholder holes are worth " + fmt(holes));
    if (backorders) {
        // An item has at most one placeholder per warehouse; each pair with more is reported once,
        // with the number found.
        auto st = c.prepare(
            "SELECT item_id, warehouse_id, COUNT(*) FROM lot WHERE is_backorder=1 GROUP BY "
            "item_id, warehouse_id "
            "HAVING COUNT(*) > 1");
        while (st.step())
            add(out, "lot_placeholders",
                "item #" + st.text(0) + " in warehouse #" + st.text(1) + " has " + st.text(2) +
                    " placeholder lots");
    }
    // Ordinary lots may not go below zero beyond a small rounding margin: -0.00005 passes, -0.5
    // does not. Where the schema marks placeholders they are left out, since a negative remainder
    // is how they record a hole; otherwise each lot counts as ordinary.
    auto neg = c.prepare(
        std::string("SELECT id, item_id, qty_remaining FROM lot WHERE qty_remaining < -0.0001") +
        (backorders ? " AND is_backorder=0" : ""));
    while (neg.step())
        add(out, "lot_negative",
            "ordinary lot #" + neg.text(0) + " of item #" + neg.text(1) + " is at " +
                fmt(neg.f64(2)));
    // A service item has no stock, so the mere existence of a lot is reported, even one with
    // nothing left in it.
    if (storage::has_column(c, "item", "is_service")) {
        auto svc = c.prepare(
            "SELECT l.id, i.code FROM lot l JOIN item i ON i.id = l.item_id WHERE i.is_service = "
            "1");
        while (svc.step())
            add(out, "lot_service", "lot #" + svc.text(0) + " holds service item " + svc.text(1));
    }
}

// Each party ledger row carries the running sum of its party's rows in (date, id) order,
// and the running sum of its party's customer-side rows: the figure the splits between
// receivable and advance read.
void check_party_ledgers(storage::Db& c, std::vector<Violation>& out) {
    if (!storage::table_exists(c, "ledger")) return;
    // The customer-side figure is checked only when its column and the payment and party tables
    // are there; the plain running balance is checked in either case.
    const bool sides = storage::has_column(c, "ledger", "customer_balance_tmt") &&
                       storage::table_exists(c, "payment") && storage::table_exists(c, "party");
    // The ORDER BY is what makes the sums below right: each party's rows must arrive together in
    // the order their balances were carried. When the customer side is left out, "0, 0" fills its
    // two places so the column numbers stay the same.
    auto st = c.prepare(
        "SELECT l.id, l.party_id, COALESCE(l.debit_tmt,0) - COALESCE(l.credit_tmt,0), "
        "l.balance_tmt, " +
        std::string(sides ? customer_side_sql("l") + ", l.customer_balance_tmt" : "0, 0") +
        " FROM ledger l ORDER BY l.party_id, l.dated_at, l.id");
    // Sums are kept per party and start at 0 the first time operator[] meets one. The two sets
    // remember which parties already have a finding of each kind.
    std::map<int64_t, double> running, customer;
    std::set<int64_t> reported, reported_side;
    while (st.step()) {
        int64_t party = st.i64(1);
        double& sum = running[party];
        sum += st.f64(2);
        // Only a party's first wrong row is reported, because one wrong balance usually carries
        // into those after it. With rows of +100, -30 and +10 the balances must be 100, 70 and 80.
        // The sum is built from the amounts, never from the stored balances, so it stays right
        // after a bad row.
        if (!reported.count(party) &&
            (st.is_null(3) || std::fabs(st.f64(3) - sum) > util::kDocTolerance)) {
            reported.insert(party);
            add(out, "party_running_balance",
                "party #" + std::to_string(party) + ": ledger row #" + st.text(0) + " says " +
                    (st.is_null(3) ? "nothing" : fmt(st.f64(3))) + ", the rows sum to " + fmt(sum));
        }
        // Must come after the running balance test, which applies with or without the customer
        // side.
        if (!sides) continue;
        double& side = customer[party];
        // The sum moves only on customer-side rows, yet the comparison below runs on each row.
        // After a customer-side +100, a supplier-side row of -40 must still carry a customer
        // balance of 100.
        if (st.i64(4) != 0) side += st.f64(2);
        if (!reported_side.count(party) &&
            (st.is_null(5) || std::fabs(st.f64(5) - side) > util::kDocTolerance)) {
            reported_side.insert(party);
            add(out, "party_customer_balance",
                "party #" + std::to_string(party) + ": ledger row #" + st.text(0) + " says " +
                    (st.is_null(5) ? "nothing" : fmt(st.f64(5))) +
                    " on the customer side, its customer-side rows sum to " + fmt(side));
        }
    }
}

// Money accounts: each account's running balance is the sum of its movements, cash
// accounts together equal the ledger's cash account, bank and card accounts its bank
// account; every movement is positive and names a known direction.
void check_money_accounts(storage::Db& c, std::vector<Violation>& out) {
    if (!storage::table_exists(c, "cash_move") || !storage::table_exists(c, "account")) return;
    // Any one of the three conditions is enough. The checks below rely on it: their sums read the
    // direction as a sign, and their joins quietly drop a movement whose account does not exist.
    auto bad = c.prepare(
        "SELECT id, account_id, direction, amount_tmt FROM cash_move "
        "WHERE direction NOT IN ('in','out') OR NOT (amount_tmt > 0) OR account_id NOT IN (SELECT "
        "id FROM account)");
    while (bad.step())
        add(out, "cash_move_shape",
            "movement #" + bad.text(0) + " of account #" + bad.text(1) + ": " + bad.text(2) + " " +
                fmt(bad.f64(3)));
    // Common start of the two totals below; it ends at WHERE so that each caller appends its
    // condition on the account's kind. Here anything but 'in' is subtracted, so a movement with an
    // unknown direction, already reported above, also shifts these totals.
    const char* by_kind =
        "SELECT SUM(CASE m.direction WHEN 'in' THEN m.amount_tmt ELSE -m.amount_tmt END) FROM "
        "cash_move m "
        "JOIN account a ON a.id = m.account_id WHERE ";
    if (storage::has_column(c, "account", "balance_tmt")) {
        // The running figure each account keeps against the sum of its movements.
        auto run = c.prepare(
            "SELECT a.id, a.code, a.balance_tmt, COALESCE((SELECT SUM(CASE m.direction "
            "WHEN 'in' THEN m.amount_tmt WHEN 'out' THEN -m.amount_tmt ELSE 0 END) "
            "FROM cash_move m WHERE m.account_id = a.id), 0) FROM account a");
        while (run.step())
            if (run.is_null(2) || std::fabs(run.f64(2) - run.f64(3)) > util::kReconcileTolerance)
                add(out, "account_running_balance",
                    "account " + run.text(1) + " (#" + run.text(0) + ") keeps " +
                        (run.is_null(2) ? std::string("nothing") : fmt(run.f64(2))) +
                        " but its movements sum to " + fmt(run.f64(3)));
    }
    // Cash is defined as whatever is neither bank nor card, so an account of a new kind falls into
    // the cash total until both lists are changed.
    double cash = scalar_f64(c, std::string(by_kind) + "a.kind NOT IN ('bank','card')");
    double bank = scalar_f64(c, std::string(by_kind) + "a.kind IN ('bank','card')");
    // Only totals are compared, since the ledger has one account for each group: cash accounts
    // holding 300 and 200 need 500 in the ledger. A movement booked on the wrong cash account
    // therefore passes here.
    double gl_cash = gl_net(c, chart::kCash), gl_bank = gl_net(c, chart::kBank);
    if (std::fabs(cash - gl_cash) > util::kReconcileTolerance)
        add(out, "cash_vs_ledger",
            "cash accounts hold " + fmt(cash) + " but account " + std::string(chart::kCash) +
                " holds " + fmt(gl_cash));
    if (std::fabs(bank - gl_bank) > util::kReconcileTolerance)
        add(out, "bank_vs_ledger",
            "bank and card accounts hold " + fmt(bank) + " but account " +
                std::string(chart::kBank) + " holds " + fmt(gl_bank));
}

// A posted purchase: its total is the sum of its lines, each line made one lot of its
// quantity at its cost, and its ledger pairs put exactly the total into stock (or the
// bill's cost account). A voided one keeps no money, ledger or lot trace.
void check_purchases(storage::Db& c, std::vector<Violation>& out) {
    if (!storage::table_exists(c, "purchase") || !storage::table_exists(c, "purchase_line")) return;
    // The line count is fetched next to the sum so that a purchase with no lines can be told from
    // one whose lines add up to zero.
    auto tot = c.prepare(
        "SELECT p.id, p.doc_no, p.total_tmt, COALESCE((SELECT SUM(line_total_tmt) FROM "
        "purchase_line l WHERE l.purchase_id = p.id), 0), "
        "(SELECT COUNT(*) FROM purchase_line l WHERE l.purchase_id = p.id) "
        "FROM purchase p WHERE p.status = 'posted'");
    while (tot.step()) {
        // Purchases without lines are left out. The allowance grows with the total: for 5000 it is
        // 5000 times the document tolerance, and for totals under 1 it stays at the tolerance
        // itself.
        if (tot.i64(4) > 0 && std::fabs(tot.f64(2) - tot.f64(3)) >
                                  util::kDocTolerance * std::max(1.0, std::fabs(tot.f64(2))))
            add(out, "purchase_total",
                tot.text(1) + ": total " + fmt(tot.f64(2)) + " but lines sum to " +
                    fmt(tot.f64(3)));
    }
    // The left join keeps a line whose lot_id is empty or points at no lot; it arrives with a NULL
    // lot id and is reported as having none.
    auto lines = c.prepare(
        "SELECT p.doc_no, l.id, l.qty, l.unit_cost_tmt, lot.id, lot.qty_received, "
        "lot.unit_cost_tmt, lot.item_id, l.item_id "
        "FROM purchase_line l JOIN purchase p ON p.id = l.purchase_id LEFT JOIN lot ON lot.id = "
        "l.lot_id "
        "WHERE p.status = 'posted'");
    while (lines.step()) {
        if (lines.is_null(4)) {
            add(out, "purchase_lot", lines.text(0) + " line #" + lines.text(1) + " has no lot");
        } else if (std::fabs(lines.f64(2) - lines.f64(5)) > util::kDocTolerance ||
                   lines.i64(7) != lines.i64(8)) {
            add(out, "purchase_lot",
                lines.text(0) + " line #" + lines.text(1) + " received " + fmt(lines.f64(2)) +
                    " but its lot #" + lines.text(4) + " records " + fmt(lines.f64(5)));
        }
    }
    // Into stock (or the bill's cost account) goes the total, less what the new lots gave
    // to backorder holes; the supplier is owed what was not paid at once.
    const bool absorb = storage::has_column(c, "purchase", "absorb_cost_tmt");
    // Where the column exists a purchase may name its own cost account; a NULL there, or a schema
    // without the column, means inventory.
    const bool cost_coa = storage::has_column(c, "purchase", "cost_coa");
    // A purchase of 100 that gave 20 to backorder holes and was paid 30 at once must show a net
    // debit of 80 on its cost account and a net credit of 70 on payables. The payable sum is
    // written credit minus debit so that both sides come out positive. Columns a schema lacks are
    // replaced by text that leaves the column order unchanged.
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
    // The numbered parameters let one value serve wherever it appears: ?1 is the inventory account
    // and ?2 the payable account.
    gl.bind_all(chart::kInventory, chart::kPayable);
    while (gl.step()) {
        if (std::fabs(gl.f64(1) - gl.f64(3)) > util::kReconcileTolerance)
            add(out, "purchase_ledger",
                gl.text(0) + ": " + fmt(gl.f64(1)) + " should reach stock but the ledger shows " +
                    fmt(gl.f64(3)));
        // A remainder within the document tolerance counts as fully paid, so a rounding leftover
        // is not expected on the payable account.
        double owed = std::fabs(gl.f64(2)) > util::kDocTolerance ? gl.f64(2) : 0.0;
        if (std::fabs(owed - gl.f64(4)) > util::kReconcileTolerance)
            add(out, "purchase_ledger",
                gl.text(0) + ": " + fmt(owed) + " is owed to the supplier but account " +
                    std::string(chart::kPayable) + " shows " + fmt(gl.f64(4)));
    }
    // The four counts are added, so one leftover row of any sort is enough. The finding gives only
    // the sum; which table holds the row has to be looked up. In the data a voided document has
    // the status 'reversed'.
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

// The sum of one document's ledger rows on some accounts, debit minus credit, per
// document id: "SELECT source_id, SUM(...) ... GROUP BY source_id" as a map.
std::map<int64_t, double> gl_by_doc(storage::Db& c, std::string_view source,
                                    std::initializer_list<std::string_view> coas) {
    // Builds one placeholder per account, so two accounts give "?, ?" and the codes are bound as
    // values instead of being pasted into the statement.
    std::string in;
    for (size_t i = 0; i < coas.size(); ++i)
        in += (i ? ", ?" : "?");
    auto st = c.prepare(
        "SELECT source_id, SUM(debit_tmt - credit_tmt) FROM gl_entry WHERE source_table = ? "
        "AND coa_code IN (" +
        in + ") GROUP BY source_id");
    // Placeholders are filled from left to right: the source first, then the accounts in the order
    // given. Moving the IN list ahead of the source test would mix them up.
    int k = 1;
    st.bind(k++, source);
    for (auto coa : coas)
        st.bind(k++, coa);
    // A document with no row on these accounts gets no entry; read the map through at(), which
    // makes that a zero.
    std::map<int64_t, double> out;
    while (st.step())
        out[st.i64(0)] = st.f64(1);
    return out;
}

// Looks a document up without inserting it, which operator[] would do and a const map forbids. A
// missing document counts as 0, so one that should have posted but did not shows up as a
// difference from its amount.
double at(const std::map<int64_t, double>& m, int64_t id) {
    auto it = m.find(id);
    return it == m.end() ? 0.0 : it->second;
}

// The common comparison of the checks below: the difference must exceed the reconciliation
// tolerance, in either direction, so a gap of exactly the tolerance still passes.
bool differs(double a, double b) {
    return std::fabs(a - b) > util::kReconcileTolerance;
}

// A posted sale: its totals are its lines and tenders, its cost is its allocations, and
// its pairs move revenue by the total, cost of goods by the cost (the placeholder part
// owed in 2300, the rest out of 1300), tips into 2200, and the money accounts' ledger
// accounts by what the tenders brought; its movements are its tender rows. A voided sale
// keeps no movement, party row, pair or allocation.
void check_sales(storage::Db& c, std::vector<Violation>& out) {
    if (!storage::table_exists(c, "sale") || !storage::table_exists(c, "sale_line")) return;
    // For a schema without tips or placeholder cost the statement selects a constant 0 in their
    // place. The column numbers stay fixed, and the checks then expect the matching ledger
    // accounts to be untouched by sales.
    const bool tips = storage::has_column(c, "sale", "tip_tmt");
    const bool shortfall = storage::has_column(c, "sale", "shortfall_cogs_tmt");
    // These maps are each read once for all sales, so the loop needs no ledger query per sale. All
    // hold debit minus credit: revenue, stock, placeholder cost and tips are credited by a sale
    // and come out negative, which is why they are negated when compared.
    const auto revenue = gl_by_doc(c, "sale", {chart::kSalesRevenue, chart::kServiceRevenue});
    const auto cogs = gl_by_doc(c, "sale", {chart::kCostOfGoodsSold});
    const auto inventory = gl_by_doc(c, "sale", {chart::kInventory});
    const auto consumed = gl_by_doc(c, "sale", {chart::kConsumedNotPurchased});
    const auto tipped = gl_by_doc(c, "sale", {chart::kTipsPayable});
    const auto money = gl_by_doc(c, "sale", {chart::kCash, chart::kBank});
    // Each total is a subquery of its own, because joining lines, allocations and tenders at once
    // would multiply the rows and inflate the sums. The movements of a sale have the source
    // 'sale_payment' but carry the sale's id, not the tender's. Tip and credit tenders stay out of
    // the paid sum; tips are summed separately, and credit brings no money.
    auto st =
        c.prepare(std::string("SELECT s.id, s.doc_no, s.subtotal_tmt, s.discount_tmt, s.total_tmt, "
                              "s.paid_tmt, s.cogs_tmt, ") +
                  (tips ? "s.tip_tmt" : "0") + ", " + (shortfall ? "s.shortfall_cogs_tmt" : "0") +
                  ", "
                  "(SELECT COALESCE(SUM(line_total_tmt), 0) FROM sale_line l WHERE "
                  "l.sale_id = s.id), "
                  "(SELECT COALESCE(SUM(line_cogs_tmt), 0) FROM sale_line l WHERE "
                  "l.sale_id = s.id), "
                  "(SELECT COALESCE(SUM(a.qty * a.unit_cost_tmt), 0) FROM sale_lot_alloc a "
                  "JOIN sale_line l ON l.id = a.sale_line_id WHERE l.sale_id = s.id), "
                  "(SELECT COALESCE(SUM(amount_tmt), 0) FROM sale_payment p WHERE "
                  "p.sale_id = s.id AND p.method NOT IN ('tip', 'credit')), "
                  "(SELECT COALESCE(SUM(amount_tmt), 0) FROM sale_payment p WHERE "
                  "p.sale_id = s.id AND p.method = 'tip'), "
                  "(SELECT COALESCE(SUM(amount_tmt), 0) FROM cash_move m WHERE "
                  "m.source_table = 'sale_payment' AND m.source_id = s.id AND "
                  "m.direction = 'in'), "
                  "(SELECT COUNT(*) FROM sale_payment p WHERE p.sale_id = s.id AND "
                  "(p.amount_tmt IS NULL OR NOT (p.amount_tmt > 0))) "
                  "FROM sale s WHERE s.status = 'posted'");
    while (st.step()) {
        const int64_t id = st.i64(0);
        const std::string no = st.text(1);
        const double subtotal = st.f64(2), discount = st.f64(3), total = st.f64(4),
                     paid = st.f64(5), cost = st.f64(6), tip = st.f64(7), short_cost = st.f64(8),
                     lines = st.f64(9), line_cost = st.f64(10), allocs = st.f64(11),
                     tendered = st.f64(12), tip_rows = st.f64(13), moved = st.f64(14);
        // Puts the document number in front of each finding, since one sale can fail several tests
        // and the findings stand alone in the list.
        auto bad = [&](const char* rule, const std::string& what) {
            add(out, rule, no + ": " + what);
        };
        // The discount belongs to the sale and not to its lines: lines of 100 give a subtotal of
        // 100, and a discount of 10 a total of 90.
        if (differs(subtotal, lines) || differs(total, subtotal - discount))
            bad("sale_total", "subtotal " + fmt(subtotal) + ", discount " + fmt(discount) +
                                  ", total " + fmt(total) + " but the lines sum to " + fmt(lines));
        // Tips are not part of what was paid: with 90 for the goods and 5 as a tip, paid is 90 and
        // the tip 5, each matched with its own tender rows.
        if (differs(paid, tendered) || differs(tip, tip_rows))
            bad("sale_tenders", "paid " + fmt(paid) + " and tips " + fmt(tip) +
                                    " but the tender rows hold " + fmt(tendered) + " and " +
                                    fmt(tip_rows));
        // Catches what the sums can hide: tenders of 50 and -10 add up to 40 and would match a
        // paid amount of 40. A missing amount is counted too.
        if (st.i64(15) > 0) bad("sale_tenders", "a tender row is not a positive amount");
        // A chain of two comparisons: the sale's cost against its lines, then the lines against
        // quantity times unit cost of the lots they drew from. The second tells a wrong copy from
        // a wrong allocation.
        if (differs(cost, line_cost) || differs(line_cost, allocs))
            bad("sale_cost",
                "cost " + fmt(cost) + ", lines " + fmt(line_cost) + ", allocations " + fmt(allocs));
        // Money received includes the tips: 90 paid and a 5 tip need incoming movements of 95.
        if (differs(moved, tendered + tip_rows))
            bad("sale_money",
                "movements " + fmt(moved) + " but tenders " + fmt(tendered + tip_rows));
        // Product and service revenue are taken together, since the sale stores one total for
        // both.
        const double rev = -at(revenue, id);
        if (differs(rev, total))
            bad("sale_ledger", "revenue " + fmt(rev) + " != total " + fmt(total));
        // For a cost of 60 of which 15 came from placeholders, cost of goods is debited 60, the
        // consumed-not-purchased account credited 15 and inventory credited 45.
        if (differs(at(cogs, id), cost) || differs(-at(consumed, id), short_cost) ||
            differs(-at(inventory, id), cost - short_cost))
            bad("sale_ledger", "cost of goods " + fmt(at(cogs, id)) + " (1300 " +
                                   fmt(-at(inventory, id)) + ", 2300 " + fmt(-at(consumed, id)) +
                                   ") but the sale's cost is " + fmt(cost) + " of which " +
                                   fmt(short_cost) + " placeholder");
        if (differs(-at(tipped, id), tip))
            bad("sale_ledger", "tips payable " + fmt(-at(tipped, id)) + " != tips " + fmt(tip));
        // The same sum as the movements, now on the ledger's cash and bank accounts. Movements and
        // pairs are tested apart, so the findings show which side went wrong.
        if (differs(at(money, id), tendered + tip_rows))
            bad("sale_ledger",
                "money accounts " + fmt(at(money, id)) + " != tenders " + fmt(tendered + tip_rows));
    }
    // The source names differ by table: pairs and party rows use 'sale', movements 'sale_payment'.
    // The sale's own lines may stay, but their lot allocations may not.
    auto voided = c.prepare(
        "SELECT s.doc_no, "
        "(SELECT COUNT(*) FROM gl_entry g WHERE g.source_table = 'sale' AND g.source_id = s.id) + "
        "(SELECT COUNT(*) FROM cash_move m WHERE m.source_table = 'sale_payment' "
        "AND m.source_id = s.id) + "
        "(SELECT COUNT(*) FROM ledger d WHERE d.source_table = 'sale' AND d.source_id = s.id) + "
        "(SELECT COUNT(*) FROM sale_lot_alloc a JOIN sale_line l ON l.id = a.sale_line_id "
        "WHERE l.sale_id = s.id) FROM sale s WHERE s.status = 'reversed'");
    while (voided.step())
        if (voided.i64(1) > 0)
            add(out, "sale_void",
                voided.text(0) + " is voided but " + voided.text(1) +
                    " money, ledger or allocation rows remain");
}

// A posted return: total = its lines = applied + refunded; 4000 carries the total, 1300
// the cost of goods back on the shelf; the refund left its account; the applied part is
// the customer's ledger credit.
void check_returns(storage::Db& c, std::vector<Violation>& out) {
    if (!storage::table_exists(c, "sales_return") || !storage::table_exists(c, "sales_return_line"))
        return;
    // A return debits both revenue and inventory, so unlike for a sale these figures are already
    // positive and are compared without a change of sign.
    const auto revenue = gl_by_doc(c, "sales_return", {chart::kSalesRevenue});
    const auto inventory = gl_by_doc(c, "sales_return", {chart::kInventory});
    // Only outgoing movements count as refund. The party ledger sum is credit minus debit, so a
    // credit that lowers what the customer owes is positive, like the applied amount.
    auto st = c.prepare(
        "SELECT r.id, r.doc_no, r.total_tmt, r.cogs_tmt, r.ar_applied_tmt, r.cash_refunded_tmt, "
        "(SELECT COALESCE(SUM(line_total_tmt), 0) FROM sales_return_line l WHERE "
        "l.return_id = r.id), "
        "(SELECT COALESCE(SUM(line_cogs_tmt), 0) FROM sales_return_line l WHERE "
        "l.return_id = r.id), "
        "(SELECT COALESCE(SUM(amount_tmt), 0) FROM cash_move m WHERE m.source_table = "
        "'sales_return' AND m.source_id = r.id AND m.direction = 'out'), "
        "(SELECT COALESCE(SUM(credit_tmt - debit_tmt), 0) FROM ledger d WHERE d.source_table = "
        "'sales_return' AND d.source_id = r.id) FROM sales_return r WHERE r.status = 'posted'");
    while (st.step()) {
        const int64_t id = st.i64(0);
        const std::string no = st.text(1);
        const double total = st.f64(2), cost = st.f64(3), applied = st.f64(4), refunded = st.f64(5),
                     lines = st.f64(6), line_cost = st.f64(7), moved = st.f64(8),
                     credited = st.f64(9);
        // A return of 80 may split into 30 applied to the customer's debt and 50 refunded; its
        // lines must add up to 80 too.
        if (differs(total, lines) || differs(total, applied + refunded) || differs(cost, line_cost))
            add(out, "return_total",
                no + ": total " + fmt(total) + " (lines " + fmt(lines) + "), applied " +
                    fmt(applied) + " + refunded " + fmt(refunded) + ", cost " + fmt(cost) +
                    " (lines " + fmt(line_cost) + ")");
        // Follows the two parts to where each must arrive, the refund in the movements and the
        // applied part in the party ledger; an error in either shows both pairs of figures.
        if (differs(moved, refunded) || differs(credited, applied))
            add(out, "return_money",
                no + ": refunded " + fmt(refunded) + " but moved " + fmt(moved) + "; applied " +
                    fmt(applied) + " but the customer was credited " + fmt(credited));
        if (differs(at(revenue, id), total) || differs(at(inventory, id), cost))
            add(out, "return_ledger",
                no + ": 4000 debited " + fmt(at(revenue, id)) + " for a total of " + fmt(total) +
                    ", 1300 " + fmt(at(inventory, id)) + " for a cost of " + fmt(cost));
    }
    // A return puts its goods back through the lot named on its lines, so a line still naming a
    // new lot counts as a leftover trace of a voided return.
    auto voided = c.prepare(
        "SELECT r.doc_no, "
        "(SELECT COUNT(*) FROM gl_entry g WHERE g.source_table = 'sales_return' "
        "AND g.source_id = r.id) + "
        "(SELECT COUNT(*) FROM cash_move m WHERE m.source_table = 'sales_return' "
        "AND m.source_id = r.id) + "
        "(SELECT COUNT(*) FROM ledger d WHERE d.source_table = 'sales_return' "
        "AND d.source_id = r.id) + "
        "(SELECT COUNT(*) FROM sales_return_line l WHERE l.return_id = r.id "
        "AND l.new_lot_id IS NOT NULL) FROM sales_return r WHERE r.status = 'reversed'");
    while (voided.step())
        if (voided.i64(1) > 0)
            add(out, "return_void",
                voided.text(0) + " is voided but " + voided.text(1) +
                    " money, ledger or lot rows remain");
}

// A stock count: posted, its pairs carry exactly its stored shrink (DR 5100 / CR 1300) and
// surplus (DR 1300 / CR 5100) and touch no other account, and those totals are its lines'
// values; each line's allocations are the variance the lots really took (a surplus whole,
// a shortage at most what was counted short, nothing for a line that matched) and, at
// their unit costs, the line's value. A draft or reversed count owns no ledger row, and a
// draft has moved no stock.
void check_stock_counts(storage::Db& c, std::vector<Violation>& out) {
    if (!storage::table_exists(c, "stock_count") || !storage::table_exists(c, "stock_count_line") ||
        !storage::table_exists(c, "stock_count_alloc"))
        return;
    // Debits and credits are kept in separate columns because a count can hold both shrink and
    // surplus; netted, a shrink of 30 and a surplus of 30 would look like no posting at all. Line
    // values are signed, so the negative ones are summed apart and turned positive to compare with
    // the shrink.
    auto st = c.prepare(
        "SELECT s.id, s.doc_no, s.status, s.shrink_tmt, s.surplus_tmt, "
        "COALESCE((SELECT SUM(g.credit_tmt) FROM gl_entry g WHERE g.source_table = "
        "'stock_count' AND g.source_id = s.id AND g.coa_code = ?1), 0), "
        "COALESCE((SELECT SUM(g.debit_tmt) FROM gl_entry g WHERE g.source_table = "
        "'stock_count' AND g.source_id = s.id AND g.coa_code = ?1), 0), "
        "COALESCE((SELECT SUM(g.debit_tmt) FROM gl_entry g WHERE g.source_table = "
        "'stock_count' AND g.source_id = s.id AND g.coa_code = ?2), 0), "
        "COALESCE((SELECT SUM(g.credit_tmt) FROM gl_entry g WHERE g.source_table = "
        "'stock_count' AND g.source_id = s.id AND g.coa_code = ?2), 0), "
        "(SELECT COUNT(*) FROM gl_entry g WHERE g.source_table = 'stock_count' "
        "AND g.source_id = s.id), "
        "(SELECT COUNT(*) FROM gl_entry g WHERE g.source_table = 'stock_count' "
        "AND g.source_id = s.id AND g.coa_code NOT IN (?1, ?2)), "
        "COALESCE((SELECT -SUM(l.value_tmt) FROM stock_count_line l WHERE l.count_id = s.id "
        "AND l.value_tmt < 0), 0), "
        "COALESCE((SELECT SUM(l.value_tmt) FROM stock_count_line l WHERE l.count_id = s.id "
        "AND l.value_tmt > 0), 0), "
        "(SELECT COUNT(*) FROM stock_count_alloc a JOIN stock_count_line l "
        "ON l.id = a.count_line_id WHERE l.count_id = s.id) FROM stock_count s");
    // ?1 is the inventory account and ?2 the adjustment account; a row on any other account goes
    // into the count of foreign postings.
    st.bind_all(chart::kInventory, chart::kInventoryAdjustment);
    while (st.step()) {
        const std::string no = st.text(1), status = st.text(2);
        const double shrink = st.f64(3), surplus = st.f64(4);
        // Counts that are not posted end here, since they have no postings to compare. Allocation
        // rows are an error only on a draft; a reversed count may still have them.
        if (status != "posted") {
            if (st.i64(9) > 0)
                add(out, "count_unposted_pairs",
                    no + " is " + status + " but owns " + st.text(9) + " ledger rows");
            if (status == "draft" && st.i64(13) > 0)
                add(out, "count_draft_moved",
                    no + " is a draft but has " + st.text(13) + " allocation rows");
            continue;
        }
        // A shrink of 30 and a surplus of 12 need inventory credited 30 and debited 12, and the
        // adjustment account debited 30 and credited 12. Each of the four sides is tested by
        // itself, and a single row elsewhere fails the count.
        if (differs(st.f64(5), shrink) || differs(st.f64(7), shrink) ||
            differs(st.f64(6), surplus) || differs(st.f64(8), surplus) || st.i64(10) > 0)
            add(out, "count_ledger",
                no + ": shrink " + fmt(shrink) + " and surplus " + fmt(surplus) +
                    " but the ledger credits 1300 with " + fmt(st.f64(5)) + ", debits it " +
                    fmt(st.f64(6)) + ", debits 5100 " + fmt(st.f64(7)) + ", credits it " +
                    fmt(st.f64(8)) + (st.i64(10) > 0 ? ", and posts to other accounts" : ""));
        // Ties the header's two totals to the lines, independent of the ledger test above, so
        // wrong totals that were posted faithfully are still found.
        if (differs(st.f64(11), shrink) || differs(st.f64(12), surplus))
            add(out, "count_total",
                no + ": shrink " + fmt(shrink) + " and surplus " + fmt(surplus) +
                    " but the lines' values are " + fmt(st.f64(11)) + " and " + fmt(st.f64(12)));
    }
    // Without a unit cost on the allocations the statement selects the line's own value again, so
    // the value comparison passes and only quantities are tested.
    const bool costs = storage::has_column(c, "stock_count_alloc", "unit_cost_tmt");
    // The left join keeps lines without allocations, whose sums become 0. In SQLite a comparison
    // yields 1 or 0, so summing it counts the rows that move stock down and those that move it up.
    auto lines = c.prepare(
        std::string("SELECT s.doc_no, l.id, l.variance, l.value_tmt, "
                    "COALESCE(SUM(a.qty_delta), 0), ") +
        (costs ? "COALESCE(SUM(a.qty_delta * a.unit_cost_tmt), 0)" : "l.value_tmt") +
        ", COALESCE(SUM(a.qty_delta < 0), 0), COALESCE(SUM(a.qty_delta > 0), 0) "
        "FROM stock_count s JOIN stock_count_line l ON l.count_id = s.id "
        "LEFT JOIN stock_count_alloc a ON a.count_line_id = l.id WHERE s.status = 'posted' "
        "GROUP BY l.id");
    while (lines.step()) {
        const double variance = lines.f64(2), value = lines.f64(3), applied = lines.f64(4);
        const int64_t down = lines.i64(6), up = lines.i64(7);
        bool ok;
        // Counted 5 over, the allocations must add exactly 5 with no row going down. Counted 5
        // short, anything from 0 to -5 is accepted, so -3 passes and -6 does not, and no row may
        // go up. A variance within the quantity tolerance means the line matched and has no
        // allocation that moves stock.
        if (variance > util::kQtyTolerance)
            ok = down == 0 && std::fabs(applied - variance) <= util::kDocTolerance;
        else if (variance < -util::kQtyTolerance)
            ok = up == 0 && applied <= util::kDocTolerance &&
                 applied >= variance - util::kDocTolerance;
        else
            ok = down == 0 && up == 0;
        // The quantity verdict and the value comparison share one finding, whose text gives both
        // sets of figures.
        if (!ok || differs(lines.f64(5), value))
            add(out, "count_alloc",
                lines.text(0) + " line #" + lines.text(1) + ": variance " + fmt(variance) +
                    ", value " + fmt(value) + " but the allocations move " + fmt(applied) +
                    " worth " + fmt(lines.f64(5)));
    }
}

// A posted customer receipt or supplier payment: an amount the ledger can post, one
// movement and one party row of its amount in its direction, and pairs that move its
// account's ledger account by the amount (a payment without any pair is named even where
// its amount is too small for the reconciliations to notice).
void check_payments(storage::Db& c, std::vector<Violation>& out) {
    // The kind column is required as well as the table, because the query below keeps only the
    // bills and leaves the other payments to their own checks.
    if (!storage::table_exists(c, "payment") || !storage::has_column(c, "payment", "kind")) return;
    const auto money = gl_by_doc(c, "payment", {chart::kCash, chart::kBank});
    // Movements are signed by direction and the party rows summed as credit minus debit, so both
    // take the sign of the payment. The last two columns say whether it has no party and how many
    // ledger rows it owns.
    auto st = c.prepare(
        "SELECT p.id, p.doc_no, p.direction, p.amount_tmt, "
        "(SELECT COALESCE(SUM(CASE m.direction WHEN 'in' THEN m.amount_tmt ELSE -m.amount_tmt "
        "END), 0) FROM cash_move m WHERE m.source_table = 'payment' AND m.source_id = p.id), "
        "(SELECT COALESCE(SUM(credit_tmt - debit_tmt), 0) FROM ledger d WHERE d.source_table = "
        "'payment' AND d.source_id = p.id), p.party_id IS NULL, "
        "(SELECT COUNT(*) FROM gl_entry g WHERE g.source_table = 'payment' AND g.source_id = p.id) "
        "FROM payment p WHERE p.status = 'posted' AND p.kind = 'bill'");
    while (st.step()) {
        // Gives the amount its sign: a receipt of 250 is +250, a supplier payment of 250 is -250.
        // The movements, the party ledger and the money accounts must then all show that same
        // signed figure.
        const double sign = st.text(2) == "in" ? 1.0 : -1.0;
        const double amount = st.f64(3) * sign;
        // Written as a negated "at least" so that a NaN amount is reported too; "less than" would
        // be false for it.
        if (!(st.f64(3) >= util::kPostingTolerance))
            add(out, "payment_shape", st.text(1) + ": amount " + fmt(st.f64(3)));
        // Needed beside the comparison below, which lets a missing pair pass when the amount is no
        // larger than the reconciliation tolerance.
        if (st.i64(7) == 0) add(out, "payment_unposted", st.text(1) + " has no ledger pair");
        if (differs(st.f64(4), amount) || differs(at(money, st.i64(0)), amount))
            add(out, "payment_money",
                st.text(1) + ": " + fmt(amount) + " but movements " + fmt(st.f64(4)) +
                    " and money accounts " + fmt(at(money, st.i64(0))));
        // A payment without a party has no party row to expect, so the comparison is skipped.
        if (st.i64(6) == 0 && differs(st.f64(5), amount))
            add(out, "payment_party",
                st.text(1) + ": " + fmt(amount) + " but the party ledger moved " + fmt(st.f64(5)));
    }
    // There is no test of the kind here, so this covers each voided payment: bills, expenses,
    // payroll and dividends alike.
    auto voided = c.prepare(
        "SELECT p.doc_no, "
        "(SELECT COUNT(*) FROM gl_entry g WHERE g.source_table = 'payment' AND g.source_id = p.id) "
        "+ (SELECT COUNT(*) FROM cash_move m WHERE m.source_table = 'payment' "
        "AND m.source_id = p.id) + "
        "(SELECT COUNT(*) FROM ledger d WHERE d.source_table = 'payment' AND d.source_id = p.id) "
        "FROM payment p WHERE p.status = 'reversed'");
    while (voided.step())
        if (voided.i64(1) > 0)
            add(out, "payment_void",
                voided.text(0) + " is voided but " + voided.text(1) +
                    " money or ledger rows remain");
}

// Expenses, salaries, employee advances and bonuses. Each posted one moved its money account
// by what left the till (a salary's cash part: gross less what it settled), and its pairs
// post exactly its amounts on its own accounts: the expense account (never a cost-of-goods
// account stock documents own, and of type Expense), 6100 with 1250 for the settled part,
// 1250, 6150. Employee advances (1250) are what employees still owe over all of them, and no
// employee owes less than nothing (a salary that settled an advance never paid).
void check_payroll(storage::Db& c, std::vector<Violation>& out) {
    if (!storage::table_exists(c, "payment") || !storage::table_exists(c, "employee") ||
        !storage::has_column(c, "payment", "settled_advance_tmt"))
        return;
    // These maps cover payments of every kind under the one source name; the loop looks up only
    // the payments its query selects.
    const auto money = gl_by_doc(c, "payment", {chart::kCash, chart::kBank});
    const auto salaries = gl_by_doc(c, "payment", {chart::kSalaries});
    const auto advances = gl_by_doc(c, "payment", {chart::kEmployeeAdvances});
    const auto bonuses = gl_by_doc(c, "payment", {chart::kBonuses});
    // An expense without an account of its own, NULL or an empty text, is taken to be on the
    // other-expenses account. The same fallback stands in three places of the statement and must
    // stay the same in all, or the account named, its sum and its type would belong to different
    // accounts. The type is NULL when the chart lacks the account.
    auto st = c.prepare(
        "SELECT p.id, p.doc_no, p.kind, p.amount_tmt, COALESCE(p.settled_advance_tmt, 0), "
        "COALESCE(NULLIF(p.coa_code, ''), ?1), "
        "(SELECT COALESCE(SUM(CASE m.direction WHEN 'out' THEN m.amount_tmt ELSE -m.amount_tmt "
        "END), 0) FROM cash_move m WHERE m.source_table = 'payment' AND m.source_id = p.id), "
        "(SELECT COALESCE(SUM(g.debit_tmt), 0) FROM gl_entry g WHERE g.source_table = 'payment' "
        "AND g.source_id = p.id), "
        "(SELECT COALESCE(SUM(g.debit_tmt - g.credit_tmt), 0) FROM gl_entry g "
        "WHERE g.source_table = 'payment' AND g.source_id = p.id "
        "AND g.coa_code = COALESCE(NULLIF(p.coa_code, ''), ?1)), "
        "(SELECT type FROM coa WHERE code = COALESCE(NULLIF(p.coa_code, ''), ?1)) "
        "FROM payment p WHERE p.status = 'posted' AND p.direction = 'out' "
        "AND p.kind IN ('expense', 'salary', 'advance', 'bonus')");
    st.bind(1, chart::kOtherExpenses);
    while (st.step()) {
        const int64_t id = st.i64(0);
        const std::string no = st.text(1), kind = st.text(2), coa = st.text(5);
        const double amount = st.f64(3), settled = st.f64(4), moved = st.f64(6), debits = st.f64(7),
                     on_coa = st.f64(8);
        const bool salary = kind == "salary";
        // A salary of 1000 that settles 200 of an earlier advance takes 800 out of the till; the
        // salary account is debited the full 1000 and employee advances credited 200.
        const double cash = salary ? amount - settled : amount;
        auto bad = [&](const char* rule, const std::string& what) {
            add(out, rule, no + ": " + what);
        };
        // The settled part must lie between 0 and the amount, with a rounding allowance at the
        // top, and must be exactly 0 for anything but a salary.
        if (!(amount >= util::kPostingTolerance) || settled < 0 ||
            settled > amount + util::kDocTolerance || (!salary && settled != 0))
            bad("payroll_shape",
                kind + " of " + fmt(amount) + " with " + fmt(settled) + " settled from advances");
        // Movements were summed with outgoing as positive, while the ledger's money accounts are
        // credited, so only the ledger figure needs its sign turned.
        if (differs(moved, cash) || differs(-at(money, id), cash))
            bad("payroll_money", kind + ": " + fmt(cash) + " should leave the till but movements " +
                                     "took " + fmt(moved) + " and the money accounts " +
                                     fmt(-at(money, id)));
        // All debits of the payment are added over all accounts, which exposes an extra pair: an
        // expense of 100 with another pair of 20 beside it debits 120, though its own account
        // shows the right 100.
        bool right = !differs(debits, amount);
        if (kind == "expense") {
            right = right && !differs(on_coa, amount);
            // These accounts take their postings from stock documents. They are listed by name, so
            // they are refused whatever type the chart gives them; any other account must exist
            // there with the type Expense.
            const bool stock_side = coa == chart::kCostOfGoodsSold ||
                                    coa == chart::kInventoryAdjustment || coa == chart::kDirectCost;
            if (stock_side || st.is_null(9) || st.text(9) != "Expense")
                bad("expense_account", "booked to " + coa + ", which is not an operating expense");
        } else if (salary) {
            // Both accounts are tested even when nothing was settled: a salary without a settled
            // part must leave employee advances at zero.
            right =
                right && !differs(at(salaries, id), amount) && !differs(-at(advances, id), settled);
        } else if (kind == "advance") {
            right = right && !differs(at(advances, id), amount);
        } else {
            // The query lets in four kinds only, so what remains here is a bonus; a kind added to
            // the query needs its own branch above.
            right = right && !differs(at(bonuses, id), amount);
        }
        if (!right)
            bad("payroll_ledger", kind + " of " + fmt(amount) + " (" + fmt(settled) +
                                      " settled) but its pairs debit " + fmt(debits) + ": " + coa +
                                      " " + fmt(on_coa) + ", 6100 " + fmt(at(salaries, id)) +
                                      ", 1250 " + fmt(at(advances, id)) + ", 6150 " +
                                      fmt(at(bonuses, id)));
    }
    // The balance is what was advanced less what was settled: 500 advanced and 200 settled leaves
    // 300. The inner join leaves out employees without a posted payment, who owe nothing by this
    // measure.
    auto owed = c.prepare(
        "SELECT e.id, e.code, COALESCE(SUM(CASE WHEN p.kind = 'advance' AND p.direction = 'out' "
        "THEN p.amount_tmt ELSE 0 END), 0) - COALESCE(SUM(p.settled_advance_tmt), 0) "
        "FROM employee e JOIN payment p ON p.employee_id = e.id AND p.status = 'posted' "
        "GROUP BY e.id");
    double outstanding = 0;
    while (owed.step()) {
        // Negative balances are added as well, so the total can be compared with the account,
        // which nets them in the same way.
        outstanding += owed.f64(2);
        if (owed.f64(2) < -util::kReconcileTolerance)
            add(out, "employee_advance_negative",
                "employee " + owed.text(1) + " (#" + owed.text(0) + ") owes " + fmt(owed.f64(2)) +
                    ": salaries settled more than was advanced");
    }
    // The balance covers each source that posts to the account, not payments alone, so an advance
    // booked by any other document shows as a difference.
    const double gl_adv = gl_net(c, chart::kEmployeeAdvances);
    if (differs(outstanding, gl_adv))
        add(out, "advances_vs_employees",
            "account " + std::string(chart::kEmployeeAdvances) + " holds " + fmt(gl_adv) +
                " but employees owe " + fmt(outstanding));
}

// Capital and dividends. Each injection (a movement with source "capital") has one pair
// crediting 3000 with its amount, and its split rows add up to it: in the base currency
// to the movement, in the secondary currency to what its pair credited 3000. No capital
// pair outlives its movement. 3000's secondary credit balance, injections and the opening
// capital a rebuild posts together, is the partners' declared capital (kept in the
// secondary currency, so no change of rate parts them). A posted dividend debits 3100 and
// takes its amount out of one money account; a voided one keeps nothing (payment_void).
void check_equity(storage::Db& c, std::vector<Violation>& out) {
    if (!storage::table_exists(c, "shareholder") || !storage::table_exists(c, "cash_move")) return;
    // Without the split table the statement selects zeros; the split count is then 0 and the split
    // comparison is skipped for each injection.
    const bool splits = storage::table_exists(c, "capital_split");
    // An injection has no document table of its own: its ledger rows and split rows point at the
    // id of its cash movement. Credits less debits makes both currency sums positive for a normal
    // injection.
    auto st = c.prepare(
        std::string("SELECT m.id, m.amount_tmt, "
                    "(SELECT COALESCE(SUM(credit_tmt - debit_tmt), 0) FROM gl_entry g WHERE "
                    "g.source_table = 'capital' AND g.source_id = m.id AND g.coa_code = ?1), "
                    "(SELECT COALESCE(SUM(credit_usd - debit_usd), 0) FROM gl_entry g WHERE "
                    "g.source_table = 'capital' AND g.source_id = m.id AND g.coa_code = ?1), ") +
        (splits ? "(SELECT COUNT(*) FROM capital_split s WHERE s.cash_move_id = m.id), "
                  "(SELECT COALESCE(SUM(amount_tmt), 0) FROM capital_split s WHERE "
                  "s.cash_move_id = m.id), (SELECT COALESCE(SUM(amount_usd), 0) FROM "
                  "capital_split s WHERE s.cash_move_id = m.id) "
                : "0, 0, 0 ") +
        "FROM cash_move m WHERE m.source_table = 'capital'");
    st.bind(1, chart::kCapital);
    while (st.step()) {
        const std::string who = "capital injection (movement #" + st.text(0) + ")";
        const double amount = st.f64(1), gl_tmt = st.f64(2), gl_usd = st.f64(3);
        // A missing pair is caught here too, as its sum is 0 and differs from the amount.
        if (differs(gl_tmt, amount))
            add(out, "capital_pair",
                who + " of " + fmt(amount) + " credits 3000 with " + fmt(gl_tmt));
        // Injections recorded before splits were kept have none to compare.
        if (st.i64(4) > 0 && (differs(st.f64(5), amount) || differs(st.f64(6), gl_usd)))
            add(out, "capital_split",
                who + ": its split holds " + fmt(st.f64(5)) + " (secondary " + fmt(st.f64(6)) +
                    ") but it moved " + fmt(amount) + " and credited 3000 with " + fmt(gl_usd) +
                    " (secondary)");
    }
    // The loop above starts from movements and cannot see ledger rows whose movement is gone, so
    // this looks from the ledger's side. DISTINCT gives one finding per injection, however many
    // rows it left.
    auto orphans = c.prepare(
        "SELECT DISTINCT g.source_id FROM gl_entry g WHERE g.source_table = 'capital' AND NOT "
        "EXISTS (SELECT 1 FROM cash_move m WHERE m.id = g.source_id AND m.source_table = "
        "'capital')");
    while (orphans.step())
        add(out, "capital_pair",
            "ledger rows of capital injection #" + orphans.text(0) + " outlive its movement");
    const double declared = scalar_f64(c, "SELECT SUM(capital_invested) FROM shareholder");
    // Takes the account's rows from all sources, not only 'capital', so opening capital is
    // included.
    auto held = c.prepare(
        "SELECT COALESCE(SUM(COALESCE(credit_usd, 0) - COALESCE(debit_usd, 0)), 0) FROM gl_entry "
        "WHERE coa_code = ?");
    held.bind(1, chart::kCapital);
    // The result of step() needs no test: an aggregate without GROUP BY returns exactly one row,
    // and the outer COALESCE makes it 0 when there are no entries.
    held.step();
    if (differs(held.f64(0), declared))
        add(out, "capital_vs_shareholders",
            "account " + std::string(chart::kCapital) + " holds " + fmt(held.f64(0)) +
                " in the secondary currency but the shareholders' capital is " + fmt(declared));

    // The dividend part stands last so that a schema without this column still gets the capital
    // checks above.
    if (!storage::has_column(c, "payment", "shareholder_code")) return;
    const auto money = gl_by_doc(c, "payment", {chart::kCash, chart::kBank});
    const auto retained = gl_by_doc(c, "payment", {chart::kRetainedEarnings});
    auto div = c.prepare(
        "SELECT p.id, p.doc_no, p.amount_tmt, (SELECT COALESCE(SUM(CASE m.direction WHEN 'out' "
        "THEN m.amount_tmt ELSE -m.amount_tmt END), 0) FROM cash_move m WHERE m.source_table = "
        "'payment' AND m.source_id = p.id), (SELECT COALESCE(SUM(g.debit_tmt), 0) FROM gl_entry "
        "g WHERE g.source_table = 'payment' AND g.source_id = p.id) FROM payment p "
        "WHERE p.kind = 'dividend' AND p.status = 'posted'");
    while (div.step()) {
        const int64_t id = div.i64(0);
        const double amount = div.f64(2);
        // A dividend of 400 must debit retained earnings 400, have 400 as the sum of all its
        // debits, move 400 out and credit the money accounts 400. The total of debits is what
        // rules out a second pair on another account.
        if (!(amount >= util::kPostingTolerance) || differs(at(retained, id), amount) ||
            differs(div.f64(4), amount) || differs(div.f64(3), amount) ||
            differs(-at(money, id), amount))
            add(out, "dividend_pair",
                div.text(1) + ": a dividend of " + fmt(amount) + " but 3100 took " +
                    fmt(at(retained, id)) + " of debits " + fmt(div.f64(4)) + ", movements " +
                    fmt(div.f64(3)) + " and the money accounts " + fmt(-at(money, id)));
    }
}

// Journal entries. A posted entry's pairs are its lines: per account, the ledger's debits
// and credits equal the lines' (the pairing only matches them up). Every line on 1000 or
// 1100 names a money account and has its movement of the same amount and direction, and the
// entry has no other movements. No posted entry has a line on a control account. A voided
// entry keeps no pair and no movement; rows owned by an entry that does not exist are
// strays.
void check_journals(storage::Db& c, std::vector<Violation>& out) {
    if (!storage::table_exists(c, "journal_entry") || !storage::table_exists(c, "journal_line"))
        return;
    // Per entry and account: the lines' debit and credit against the ledger's.
    auto pairs = c.prepare(
        "WITH l AS (SELECT journal_id AS id, coa_code AS code, SUM(debit_tmt) AS d, "
        "SUM(credit_tmt) AS c FROM journal_line GROUP BY 1, 2), "
        "g AS (SELECT source_id AS id, coa_code AS code, SUM(debit_tmt) AS d, "
        "SUM(credit_tmt) AS c FROM gl_entry WHERE source_table = 'journal' GROUP BY 1, 2), "
        "k AS (SELECT id, code FROM l UNION SELECT id, code FROM g) "
        "SELECT e.doc_no, k.code, COALESCE(l.d, 0), COALESCE(l.c, 0), COALESCE(g.d, 0), "
        "COALESCE(g.c, 0) FROM k JOIN journal_entry e ON e.id = k.id AND e.status = 'posted' "
        "LEFT JOIN l ON l.id = k.id AND l.code = k.code "
        "LEFT JOIN g ON g.id = k.id AND g.code = k.code");
    // Debit and credit are compared separately: lines of 100 / 100 on an account and no ledger
    // rows at all have the same net of 0.
    while (pairs.step())
        if (differs(pairs.f64(2), pairs.f64(4)) || differs(pairs.f64(3), pairs.f64(5)))
            add(out, "journal_pairs",
                pairs.text(0) + ": account " + pairs.text(1) + " lines debit " + fmt(pairs.f64(2)) +
                    " / credit " + fmt(pairs.f64(3)) + " but the ledger " + fmt(pairs.f64(4)) +
                    " / " + fmt(pairs.f64(5)));
    // Per posted entry: its money lines and its movements, as sorted lists of (account,
    // direction, cents).
    using Moves = std::multiset<std::string>;
    // A multiset keeps repeats, so two equal lines need two movements. `numbers` is filled by both
    // loops below, so an entry with only money lines or only movements is visited as well.
    std::map<int64_t, std::string> numbers;
    std::map<int64_t, Moves> lines, moves;
    // Movements are compared as text, with the amount rounded to whole cents so that tiny floating
    // point differences do not matter: account 3, incoming, 12.50 becomes "3 in 1250". The same
    // text serves as the detail of the finding.
    auto key = [](int64_t account, bool in, double amount) {
        return std::to_string(account) + (in ? " in " : " out ") +
               std::to_string(std::llround(amount * 100.0));
    };
    auto ml = c.prepare(
        "SELECT e.id, e.doc_no, l.coa_code, l.account_id, l.debit_tmt, l.credit_tmt "
        "FROM journal_line l JOIN journal_entry e ON e.id = l.journal_id "
        "WHERE e.status = 'posted' ORDER BY l.id");
    while (ml.step()) {
        const std::string code = ml.text(2);
        numbers[ml.i64(0)] = ml.text(1);
        // Has to come before the filter on money accounts, which passes over the other lines.
        if (chart::is_control_account(code))
            add(out, "journal_control", ml.text(1) + " has a line on control account " + code);
        if (!chart::is_money_account(code)) continue;
        // A line without a money account is reported here and kept out of the list, as it has no
        // account to match. Its movement, if there is one, then shows up as a surplus in the
        // comparison below.
        if (ml.is_null(3)) {
            add(out, "journal_money",
                ml.text(1) + ": a line on " + code + " names no money account");
            continue;
        }
        // A debit on a money account is money coming in and a credit money going out: a credit of
        // 50 on account 3 must match an outgoing movement of 50 from account 3.
        const bool in = ml.f64(4) > 0;
        lines[ml.i64(0)].insert(key(ml.i64(3), in, in ? ml.f64(4) : ml.f64(5)));
    }
    auto mm = c.prepare(
        "SELECT e.id, e.doc_no, m.account_id, m.direction, m.amount_tmt FROM cash_move m "
        "JOIN journal_entry e ON e.id = m.source_id WHERE m.source_table = 'journal' "
        "AND e.status = 'posted'");
    // Repeats the entry's number on purpose: an entry whose lines touch no money account but which
    // still has a movement is met here with nothing to match it.
    while (mm.step()) {
        numbers[mm.i64(0)] = mm.text(1);
        moves[mm.i64(0)].insert(key(mm.i64(2), mm.text(3) == "in", mm.f64(4)));
    }
    // operator[] creates an empty list for an entry known to one side only, which then compares as
    // different unless both are empty. The order of rows does not matter, since multisets are
    // sorted.
    for (const auto& [id, no] : numbers) {
        const Moves& want = lines[id];
        const Moves& got = moves[id];
        if (want != got)
            add(out, "journal_money",
                no + ": its money lines (" +
                    util::join(std::vector<std::string>(want.begin(), want.end()), ", ") +
                    ") differ from its movements (" +
                    util::join(std::vector<std::string>(got.begin(), got.end()), ", ") + ")");
    }
    // Any status other than posted counts as voided here, so an entry in some other state would
    // also be expected to have no pairs and no movements.
    auto voided = c.prepare(
        "SELECT e.doc_no, (SELECT COUNT(*) FROM gl_entry g WHERE g.source_table = 'journal' AND "
        "g.source_id = e.id) + (SELECT COUNT(*) FROM cash_move m WHERE m.source_table = "
        "'journal' AND m.source_id = e.id) FROM journal_entry e WHERE e.status != 'posted'");
    while (voided.step())
        if (voided.i64(1) > 0)
            add(out, "journal_void",
                voided.text(0) + " is voided but " + voided.text(1) +
                    " money or ledger rows remain");
    // UNION removes duplicates, so a vanished entry is named at most once for the ledger and once
    // for the money, however many rows it left.
    auto strays = c.prepare(
        "SELECT 'ledger', source_id FROM gl_entry WHERE source_table = 'journal' "
        "AND source_id NOT IN (SELECT id FROM journal_entry) UNION "
        "SELECT 'money', source_id FROM cash_move WHERE source_table = 'journal' "
        "AND source_id NOT IN (SELECT id FROM journal_entry)");
    while (strays.step())
        add(out, "journal_stray",
            strays.text(0) + " row of journal entry #" + strays.text(1) + ", which does not exist");
}

// The control accounts against the two sides of the party ledger: receivable is what each
// party owes on its customer side, customer advances what the shop owes on it, payables
// the supplier side net (a supplier paid beyond its bills is a prepayment that lowers it).
// The sides are the party ledger's own (customer_side_sql): all of a plain customer's
// payments are on its customer side, all of a plain supplier's on its supplier side, a
// party that is both goes by direction; opening balances follow the party's type, as
// their pairs do.
void check_party_control(storage::Db& c, std::vector<Violation>& out) {
    if (!storage::table_exists(c, "ledger") || !storage::table_exists(c, "party") ||
        !storage::table_exists(c, "payment"))
        return;
    // The inner query gives each party row its net amount and its side, and the outer one adds up
    // both sides per party. The side comes from customer_side_sql, the expression
    // check_party_ledgers also uses, so the two checks agree on what belongs to the customer.
    auto st = c.prepare(
        "SELECT l.party_id, SUM(CASE WHEN side = 1 THEN net ELSE 0 END), "
        "SUM(CASE WHEN side = 0 THEN net ELSE 0 END) FROM (SELECT l.party_id, "
        "COALESCE(l.debit_tmt, 0) - COALESCE(l.credit_tmt, 0) AS net, " +
        customer_side_sql("l") + " AS side FROM ledger l) l GROUP BY l.party_id");
    double receivable = 0, advances = 0, payable = 0;
    while (st.step()) {
        // The split is made per party before adding: one customer owing 100 and another 40 ahead
        // give a receivable of 100 and advances of 40, not a single net of 60.
        receivable += std::max(0.0, st.f64(1));
        advances += std::max(0.0, -st.f64(1));
        // The supplier side is not split. What the shop owes is a credit, so a net of -70 adds 70,
        // and a supplier prepaid by 20 takes 20 off the total.
        payable -= st.f64(2);
    }
    // Advances and payables stand in credit, so their net is negated to compare with the positive
    // sums above.
    const double gl_ar = gl_net(c, chart::kReceivable),
                 gl_adv = -gl_net(c, chart::kCustomerAdvances), gl_ap = -gl_net(c, chart::kPayable);
    if (differs(receivable, gl_ar))
        add(out, "receivable_vs_parties",
            "account " + std::string(chart::kReceivable) + " holds " + fmt(gl_ar) +
                " but customers owe " + fmt(receivable));
    if (differs(advances, gl_adv))
        add(out, "advances_vs_parties",
            "account " + std::string(chart::kCustomerAdvances) + " owes " + fmt(gl_adv) +
                " but customers' advances are " + fmt(advances));
    if (differs(payable, gl_ap))
        add(out, "payable_vs_parties",
            "account " + std::string(chart::kPayable) + " owes " + fmt(gl_ap) +
                " but the supplier side of the party ledgers is " + fmt(payable));
}

// Document numbers are PREFIX-YYYYMMDD-NNNN of their own date and unique.
void check_doc_numbers(storage::Db& c, std::vector<Violation>& out) {
    // Each table is checked by itself with a fresh set, so the same number in two tables is not
    // taken for a duplicate.
    for (const char* table :
         {"sale", "purchase", "payment", "sales_return", "journal_entry", "stock_count"}) {
        if (!storage::table_exists(c, table)) continue;
        // A table name cannot be a bound parameter in SQL, so it is joined into the text; it comes
        // only from the fixed list above.
        auto st = c.prepare(std::string("SELECT id, doc_no, doc_date FROM ") + table);
        std::set<std::string> seen;
        while (st.step()) {
            std::string no = st.text(1), date = st.text(2);
            auto first = no.find('-'), last = no.rfind('-');
            // In "AB-YYYYMMDD-0012" the dashes stand at 2 and 11, a distance of 9, which leaves
            // exactly eight characters between them. A prefix with a dash of its own stretches
            // that distance and fails. The sequence needs at least four characters, so a number
            // past 9999 is still accepted.
            bool ok = first != std::string::npos && last != first && first > 0 &&
                      last - first == 9 && no.size() - last - 1 >= 4;
            if (ok) {
                std::string ymd = no.substr(first + 1, 8), seq = no.substr(last + 1);
                // Takes the digits out of a date stored as YYYY-MM-DD, ignoring any time after it.
                // A shorter date gives an empty text, which the eight characters of the number can
                // never equal, so the document is reported.
                std::string expect = date.size() >= 10
                                         ? date.substr(0, 4) + date.substr(5, 2) + date.substr(8, 2)
                                         : "";
                ok = ymd == expect && seq.find_first_not_of("0123456789") == std::string::npos;
            }
            if (!ok)
                add(out, "doc_number",
                    std::string(table) + " #" + st.text(0) + ": '" + no + "' for " + date);
            // insert reports whether the number was new, so each use after the first gives a
            // finding, whether or not the number is well formed.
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
        // A table that lacks the column, or is missing altogether, is passed over and the loop
        // goes on with the next.
        if (!storage::has_column(c, table, "store_id")) continue;
        // Counts the rows and reports once per table, since a single cause can leave a great many
        // rows without a store.
        auto n =
            c.scalar_i64(std::string("SELECT COUNT(*) FROM ") + table + " WHERE store_id IS NULL")
                .value_or(0);
        if (n > 0)
            add(out, "store_missing", std::to_string(n) + " " + table + " rows have no store");
    }
}

// The till's checks and their sales: a closed check names a sale made under the check's
// own key ("fnb-check-<id>"), and a voided check has no live sale under it (money taken for
// a check that says it was never paid).
void check_till(storage::Db& c, std::vector<Violation>& out) {
    if (!storage::table_exists(c, "menu_check") || !storage::has_column(c, "sale", "external_ref"))
        return;
    // The left join keeps a closed check whose sale is not set or does not exist. IS NOT treats
    // NULL as an ordinary value, so a sale without any key is reported, where != would give NULL
    // and drop the row. For check 12 the expected key is 'fnb-check-12'.
    auto closed = c.prepare(
        "SELECT m.id, s.doc_no FROM menu_check m LEFT JOIN sale s ON s.id = m.closed_sale_id "
        "WHERE m.status = 'closed' AND (s.id IS NULL OR s.external_ref IS NOT "
        "('fnb-check-' || m.id))");
    while (closed.step())
        add(out, "till_check",
            "closed check #" + closed.text(0) + " names " +
                (closed.is_null(1) ? std::string("no sale") : "sale " + closed.text(1)) +
                " not made under its key");
    // Finds the sale by its key and not through closed_sale_id, so a sale made for the check is
    // found even if the check does not point at it. A reversed sale is accepted, as its money was
    // taken back.
    auto voided = c.prepare(
        "SELECT m.id, s.doc_no FROM menu_check m JOIN sale s ON s.external_ref = "
        "('fnb-check-' || m.id) AND s.status != 'reversed' WHERE m.status = 'voided'");
    while (voided.step())
        add(out, "till_check",
            "voided check #" + voided.text(0) + " has the live sale " + voided.text(1));
}

}  // namespace

// The list is built from gl_sources on the first call and kept for the life of the program, so
// callers may hold on to the reference. C++ makes the first initialisation of a local static
// happen once, even with several threads.
const std::vector<std::string>& ledger_sources() {
    static const std::vector<std::string> s = [] {
        std::vector<std::string> out;
        for (auto src : gl_sources())
            out.emplace_back(src);
        return out;
    }();
    return s;
}

// Runs the checks one after another; an empty result means that those the schema allowed found
// nothing. The findings come out in call order, general ledger rules first. Since no check uses
// another's result, the order affects only the list, and one faulty document can appear under
// several rules. A new check takes effect only once it is called here.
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
    check_sales(c, out);
    check_returns(c, out);
    check_payments(c, out);
    check_payroll(c, out);
    check_equity(c, out);
    check_stock_counts(c, out);
    check_journals(c, out);
    check_party_control(c, out);
    check_doc_numbers(c, out);
    check_store_attribution(c, out);
    check_till(c, out);
    return out;
}

}  // namespace qm::money
