#include "money/party_ledger.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "money/chart.h"
#include "money/ledger.h"
#include "money/period.h"
#include "storage/catalog.h"
#include "util/dates.h"
#include "util/errors.h"
#include "util/money.h"
#include "util/strict.h"

namespace qm::money {

using storage::Db;
using storage::require_transaction;

namespace {

constexpr std::string_view kSources[] = {"sale", "purchase", "payment", "sales_return", "open_bal"};

// The list's own spelling of `name`, so that nothing the caller passes reaches the database
// unchecked.
std::optional<std::string_view> known_source(std::string_view name) {
    auto it = std::find(std::begin(kSources), std::end(kSources), name);
    if (it == std::end(kSources)) return std::nullopt;
    return *it;
}

ReplaySteps& replay_steps() {
    static ReplaySteps steps;
    return steps;
}

// The running figures of the party's latest row strictly before (`date`, `id`) in chain
// order: its whole balance and its customer side; 0 and 0 when there is none.
struct Figures {
    double balance = 0, customer = 0;
};

Figures figures_before(Db& c, int64_t party_id, std::string_view date, int64_t id) {
    auto st = c.prepare(
        "SELECT COALESCE(balance_tmt, 0), COALESCE(customer_balance_tmt, 0) FROM ledger "
        "WHERE party_id = ?1 AND (dated_at < ?2 OR (dated_at = ?2 AND id < ?3)) "
        "ORDER BY dated_at DESC, id DESC LIMIT 1");
    st.bind_all(party_id, date, id);
    if (!st.step()) return {};
    return {st.f64(0), st.f64(1)};
}

double customer_balance_before_row(Db& c, int64_t party_id, const std::string& first_date,
                                   int64_t first_id) {
    return figures_before(c, party_id, first_date, first_id).customer;
}

// The chain from (`date`, `id`) on. The invariant: every row carries the sum of debit −
// credit over the party's rows up to it in (`dated_at`, `id`) order (`balance_tmt`) and
// the same sum over its customer-side rows (`customer_balance_tmt`). A row only changes
// the rows after it, so the pass starts from the figures of the row before and adds row
// by row, in the order and with the additions a pass from the first row makes: the
// figures are the ones a full pass gives, to the last bit. Only rows that differ are
// written.
void repair_chain_from(Db& c, int64_t party_id, std::string_view date, int64_t id) {
    Figures run = figures_before(c, party_id, date, id);
    struct Fix {
        int64_t id;
        double balance, customer;
    };
    std::vector<Fix> fixes;
    {
        auto st =
            c.prepare("SELECT l.id, COALESCE(l.debit_tmt, 0) - COALESCE(l.credit_tmt, 0), " +
                      customer_side_sql("l") +
                      ", l.balance_tmt, l.customer_balance_tmt FROM ledger l WHERE l.party_id = ?1 "
                      "AND (l.dated_at > ?2 OR (l.dated_at = ?2 AND l.id >= ?3)) "
                      "ORDER BY l.dated_at, l.id");
        st.bind_all(party_id, date, id);
        while (st.step()) {
            const double net = st.f64(1);
            run.balance += net;
            if (st.i64(2) != 0) run.customer += net;
            if (st.is_null(3) || st.is_null(4) || st.f64(3) != run.balance ||
                st.f64(4) != run.customer)
                fixes.push_back({st.i64(0), run.balance, run.customer});
        }
    }
    auto up = c.prepare("UPDATE ledger SET balance_tmt = ?, customer_balance_tmt = ? WHERE id = ?");
    for (const auto& f : fixes) {
        up.reset();
        up.bind_all(f.balance, f.customer, f.id);
        up.run();
    }
}

}  // namespace

std::span<const std::string_view> party_ledger_sources() {
    return kSources;
}

void install_replay_steps(ReplaySteps steps) {
    replay_steps() = std::move(steps);
}

const ReplaySteps& installed_replay_steps() {
    return replay_steps();
}

int64_t add_ledger_row_in_tx(Db& c, int64_t party_id, std::string_view dated_at,
                             std::string_view source_table, int64_t source_id, double debit,
                             double credit, std::string_view notes) {
    auto source = known_source(source_table);
    if (!source)
        throw std::invalid_argument("add_ledger_row_in_tx: unknown source '" +
                                    std::string(source_table) + "'");
    if (!std::isfinite(debit) || !std::isfinite(credit))
        throw std::invalid_argument("add_ledger_row_in_tx: amount is not a finite number");
    require_transaction(c, "add_ledger_row_in_tx");
    // Dates are compared as text to order the chain; only the exact form orders correctly.
    if (!util::parse_iso_date(dated_at)) throw HttpError(400, kBadDocDate);
    if (!c.scalar_i64("SELECT 1 FROM party WHERE id = ?", party_id))
        throw HttpError(404, "Party not found");
    c.run(
        "INSERT INTO ledger(party_id, dated_at, source_table, source_id, debit_tmt, credit_tmt, "
        "balance_tmt, notes) VALUES(?, ?, ?, ?, ?, ?, 0, ?)",
        party_id, dated_at, *source, source_id, debit, credit, notes);
    const int64_t id = c.last_insert_id();
    repair_chain_from(c, party_id, dated_at, id);
    return id;
}

std::vector<RemovedRows> remove_ledger_rows_in_tx(Db& c, std::string_view source_table,
                                                  int64_t source_id) {
    auto source = known_source(source_table);
    if (!source)
        throw std::invalid_argument("remove_ledger_rows_in_tx: unknown source '" +
                                    std::string(source_table) + "'");
    require_transaction(c, "remove_ledger_rows_in_tx");
    std::vector<RemovedRows> out;
    {
        // Each party's earliest removed row in chain order: nothing before it moves.
        auto st = c.prepare(
            "SELECT party_id, dated_at, id FROM (SELECT party_id, dated_at, id, ROW_NUMBER() "
            "OVER (PARTITION BY party_id ORDER BY dated_at, id) AS n FROM ledger "
            "WHERE source_table = ? AND source_id = ?) WHERE n = 1 ORDER BY party_id");
        st.bind_all(*source, source_id);
        while (st.step())
            out.push_back({st.i64(0), st.text(1), st.i64(2)});
    }
    c.run("DELETE FROM ledger WHERE source_table = ? AND source_id = ?", *source, source_id);
    for (const auto& r : out)
        repair_chain_from(c, r.party_id, r.dated_at, r.first_id);
    return out;
}

double ledger_balance_before(Db& c, int64_t party_id, std::string_view source_table,
                             int64_t source_id) {
    std::string first_date;
    int64_t first_id = 0;
    {
        auto st = c.prepare(
            "SELECT dated_at, id FROM ledger WHERE party_id = ? AND source_table = ? "
            "AND source_id = ? ORDER BY id LIMIT 1");
        st.bind_all(party_id, source_table, source_id);
        if (!st.step()) return 0;
        first_date = st.text(0);
        first_id = st.i64(1);
    }
    auto st = c.prepare(
        "SELECT balance_tmt FROM ledger WHERE party_id = ?1 "
        "AND (dated_at < ?2 OR (dated_at = ?2 AND id < ?3)) "
        "ORDER BY dated_at DESC, id DESC LIMIT 1");
    st.bind_all(party_id, first_date, first_id);
    if (!st.step() || st.is_null(0)) return 0;
    return st.f64(0);
}

void replay_party_gl_from(Db& c, int64_t party_id, std::string_view from_date) {
    replay_party_gl_from(c, party_id, from_date, 0, installed_replay_steps());
}

void replay_party_gl_from(Db& c, int64_t party_id, std::string_view from_date,
                          const ReplaySteps& steps) {
    replay_party_gl_from(c, party_id, from_date, 0, steps);
}

void replay_party_gl_from(Db& c, int64_t party_id, std::string_view from_date, int64_t from_id) {
    replay_party_gl_from(c, party_id, from_date, from_id, installed_replay_steps());
}

void replay_party_gl_from_row(Db& c, int64_t ledger_row_id) {
    auto st = c.prepare("SELECT party_id, dated_at FROM ledger WHERE id = ?");
    st.bind(1, ledger_row_id);
    if (!st.step())
        throw std::invalid_argument("replay_party_gl_from_row: no ledger row " +
                                    std::to_string(ledger_row_id));
    const int64_t party = st.i64(0);
    const std::string date = st.text(1);
    replay_party_gl_from(c, party, date, ledger_row_id);
}

void replay_party_gl_full(Db& c, int64_t party_id) {
    require_transaction(c, "replay_party_gl_full");
    repair_chain_from(c, party_id, "", 0);
    auto first = c.scalar_text("SELECT MIN(dated_at) FROM ledger WHERE party_id = ?", party_id);
    if (first) replay_party_gl_from(c, party_id, *first, 0, installed_replay_steps());
}

// An older file: the customer side's running figure is added and filled for every party.
// Such a file was posted with the older sides, where every payment out was the supplier's
// and every receipt the customer's; a plain customer's payment out and a plain supplier's
// receipt change sides now, so each party holding one is re-derived from the earliest,
// unless it lies in a closed period (those books stay as they were closed, and the books
// checker names what disagrees).
void ensure_customer_balances(Db& c) {
    if (!storage::table_exists(c, "ledger") ||
        storage::has_column(c, "ledger", "customer_balance_tmt"))
        return;
    if (installed_replay_steps().empty())
        throw std::logic_error("ensure_customer_balances: the replay steps are not installed");
    storage::WriteUnit unit(c, "party_customer_balances");
    if (!storage::has_column(c, "ledger", "customer_balance_tmt")) {
        c.exec("ALTER TABLE ledger ADD COLUMN customer_balance_tmt REAL");
        std::vector<int64_t> parties;
        {
            auto st = c.prepare("SELECT DISTINCT party_id FROM ledger ORDER BY party_id");
            while (st.step())
                parties.push_back(st.i64(0));
        }
        for (int64_t p : parties)
            repair_chain_from(c, p, "", 0);
        struct Moved {
            int64_t party;
            std::string date;
            int64_t id;
        };
        std::vector<Moved> moved;
        {
            auto st = c.prepare(
                "SELECT l.party_id, l.dated_at, l.id FROM (SELECT l.party_id, l.dated_at, l.id, "
                "ROW_NUMBER() OVER (PARTITION BY l.party_id ORDER BY l.dated_at, l.id) AS n "
                "FROM ledger l JOIN payment pm ON pm.id = l.source_id "
                "JOIN party pt ON pt.id = l.party_id WHERE l.source_table = 'payment' "
                "AND ((pt.type = 'C' AND pm.direction = 'out') "
                "OR (pt.type = 'S' AND pm.direction = 'in'))) l WHERE n = 1");
            while (st.step())
                moved.push_back({st.i64(0), st.text(1), st.i64(2)});
        }
        const auto lock = books_locked_before(c);
        for (const auto& m : moved)
            if (!lock || m.date.substr(0, 10) > *lock)
                replay_party_gl_from(c, m.party, m.date, m.id);
    }
    unit.commit();
}

void repair_party_chain(Db& c, int64_t party_id) {
    require_transaction(c, "repair_party_chain");
    repair_chain_from(c, party_id, "", 0);
}

// The replay. The invariant: after it, every posted sale, return and "bill" payment of the
// party and every opening row from (`from_date`, `from_id`) on in chain order carries
// exactly the pairs its own rule gives for the balance the party now had just before it —
// as a full rebuild would post them. The rows before that point did not move, so neither
// did the balances their documents read: the replay costs what changed, not the party's
// history.
//   1. The documents come in chain order (earliest row date, then id), so each posting
//      reads a balance that no later step of this replay changes: the chain itself is
//      already repaired, and re-posting moves no party-ledger row.
//   2. A voided document keeps no pairs and is left alone; so is a document whose module
//      has given no step (it cannot be posted here, and clearing it would lose its pairs).
//      Opening balances need no step: their rule lives here, beside the chain it reads.
//   3. Clear, then post, in the document's own store; the store scope restores the acting
//      store also when a step throws, and the caller's rollback undoes the half-done work.
void replay_party_gl_from(Db& c, int64_t party_id, std::string_view from_date, int64_t from_id,
                          const ReplaySteps& steps) {
    auto day = util::parse_day_prefix(from_date);
    if (!day)
        throw std::invalid_argument("replay_party_gl_from: not a date: '" + std::string(from_date) +
                                    "'");
    require_transaction(c, "replay_party_gl_from");
    struct Doc {
        std::string source;
        int64_t id;
    };
    std::vector<Doc> docs;
    {
        // An opening balance has no document of its own (its rows carry source id 0): each
        // row is one, under the row's id, as its pairs are keyed.
        auto st = c.prepare(
            "SELECT source_table, CASE WHEN source_table = 'open_bal' THEN id ELSE source_id "
            "END AS doc FROM ledger WHERE party_id = ?1 "
            "AND (dated_at > ?2 OR (dated_at = ?2 AND id >= ?3)) "
            "AND source_table IN ('sale', 'payment', 'sales_return', 'open_bal') "
            "GROUP BY source_table, doc ORDER BY MIN(dated_at), MIN(id)");
        st.bind_all(party_id, day->iso(), from_id);
        while (st.step())
            docs.push_back({st.text(0), st.i64(1)});
    }
    for (const auto& d : docs) {
        if (d.source == "open_bal") {
            clear_gl_for(c, "open_bal", d.id);
            post_opening_balance_gl(c, d.id);
            continue;
        }
        auto step = std::find_if(steps.begin(), steps.end(),
                                 [&](const app::ReplayStep& s) { return s.source == d.source; });
        if (step == steps.end() || !step->posted || !step->post) continue;
        std::optional<int64_t> store;
        if (!step->posted(c, d.id, store)) continue;
        StoreScope scope(c, store);
        clear_gl_for(c, d.source, d.id);
        step->post(c, d.id);
    }
}

std::string customer_side_sql(std::string_view alias) {
    const std::string a(alias);
    // Sales and returns are the customer's, purchases the supplier's. A plain customer's
    // payments are all on its customer side (a payment out to it pays back an advance or
    // lends it money) and a plain supplier's on its supplier side (money in from it is a
    // refund); only a party that is both goes by direction. Opening balances follow the
    // type, as their pairs are posted.
    return "(CASE " + a + ".source_table WHEN 'sale' THEN 1 WHEN 'sales_return' THEN 1 " +
           "WHEN 'purchase' THEN 0 WHEN 'payment' THEN COALESCE((SELECT CASE pt.type " +
           "WHEN 'C' THEN 1 WHEN 'S' THEN 0 ELSE (SELECT pm.direction = 'in' FROM payment pm " +
           "WHERE pm.id = " + a + ".source_id) END FROM party pt WHERE pt.id = " + a +
           ".party_id), 0) " +
           "ELSE COALESCE((SELECT pt.type IN ('C', 'B') FROM party pt WHERE pt.id = " + a +
           ".party_id), 1) END)";
}

bool payment_on_customer_side(Db& c, int64_t party_id, std::string_view direction) {
    const std::string type =
        c.scalar_text("SELECT type FROM party WHERE id = ?", party_id).value_or("C");
    if (type == "C") return true;
    if (type == "S") return false;
    return direction == "in";
}

double customer_balance_before(Db& c, int64_t party_id, std::string_view source_table,
                               int64_t source_id) {
    std::string first_date;
    int64_t first_id = 0;
    {
        auto st = c.prepare(
            "SELECT dated_at, id FROM ledger WHERE party_id = ? AND source_table = ? "
            "AND source_id = ? ORDER BY id LIMIT 1");
        st.bind_all(party_id, source_table, source_id);
        if (!st.step()) return 0;
        first_date = st.text(0);
        first_id = st.i64(1);
    }
    return customer_balance_before_row(c, party_id, first_date, first_id);
}

double customer_balance(Db& c, int64_t party_id) {
    auto st = c.prepare(
        "SELECT COALESCE(customer_balance_tmt, 0) FROM ledger WHERE party_id = ? "
        "ORDER BY dated_at DESC, id DESC LIMIT 1");
    st.bind(1, party_id);
    return st.step() ? st.f64(0) : 0.0;
}

// One opening balance's pairs against suspense. The invariant: the control accounts follow
// the party ledger's sides, whatever the order of dates.
//   - A supplier's row sits on the supplier side, where payables are one net figure: the
//     whole amount goes to payables, as a payable or as a prepayment lowering it.
//   - A customer's row is split by the customer side just before it, like a credit sale or
//     a receipt: a debit first uses up an advance (2100) and the rest is receivable; a
//     credit first settles what is owed (1200) and the rest is an advance.
void post_opening_balance_gl(Db& c, int64_t ledger_row_id) {
    require_transaction(c, "post_opening_balance_gl");
    int64_t party_id = 0;
    std::string date;
    double net = 0;
    bool customer = true;
    {
        auto st = c.prepare(
            "SELECT l.party_id, l.dated_at, COALESCE(l.debit_tmt, 0) - COALESCE(l.credit_tmt, 0), "
            "COALESCE((SELECT pt.type IN ('C', 'B') FROM party pt WHERE pt.id = l.party_id), 1) "
            "FROM ledger l WHERE l.id = ? AND l.source_table = 'open_bal'");
        st.bind(1, ledger_row_id);
        if (!st.step())
            throw std::invalid_argument("post_opening_balance_gl: no opening row " +
                                        std::to_string(ledger_row_id));
        party_id = st.i64(0);
        date = st.text(1);
        net = st.f64(2);
        customer = st.i64(3) != 0;
    }
    if (std::fabs(net) < util::kPostingTolerance) return;
    // Go-live balances belong to the company, not to the store of whoever typed them.
    StoreScope company_level(c, std::nullopt);
    auto post = [&](std::string_view debit, std::string_view credit, double amount,
                    const char* memo) {
        if (amount > util::kDocTolerance)
            post_gl(c, date, "open_bal", ledger_row_id, debit, credit, amount, memo);
    };
    if (!customer) {
        if (net < 0)
            post(chart::kSuspense, chart::kPayable, -net, "Opening AP");
        else
            post(chart::kPayable, chart::kSuspense, net, "Opening prepayment");
        return;
    }
    const double before = customer_balance_before_row(c, party_id, date, ledger_row_id);
    if (net > 0) {
        const double from_advance = std::min(net, std::max(0.0, -before));
        post(chart::kCustomerAdvances, chart::kSuspense, from_advance, "Opening advance applied");
        post(chart::kReceivable, chart::kSuspense, net - from_advance, "Opening AR");
    } else {
        const double to_receivable = std::min(-net, std::max(0.0, before));
        post(chart::kSuspense, chart::kReceivable, to_receivable, "Opening credit to AR");
        post(chart::kSuspense, chart::kCustomerAdvances, -net - to_receivable, "Opening advance");
    }
}

std::vector<LedgerRow> newest_ledger_rows(Db& c, int64_t party_id, int limit) {
    std::vector<LedgerRow> out;
    auto st = c.prepare(
        "SELECT id, dated_at, COALESCE(source_table, ''), COALESCE(source_id, 0), "
        "COALESCE(debit_tmt, 0), COALESCE(credit_tmt, 0), COALESCE(balance_tmt, 0), "
        "COALESCE(notes, '') FROM ledger WHERE party_id = ? "
        "ORDER BY dated_at DESC, id DESC LIMIT ?");
    st.bind_all(party_id, static_cast<int64_t>(std::max(limit, 0)));
    while (st.step())
        out.push_back({st.i64(0), st.text(1), st.text(2), st.i64(3), st.f64(4), st.f64(5),
                       st.f64(6), st.text(7)});
    return out;
}

double party_balance(Db& c, int64_t party_id) {
    auto st = c.prepare("SELECT balance_tmt FROM v_party_balance WHERE id = ?");
    st.bind(1, party_id);
    if (!st.step() || st.is_null(0)) return 0;
    return st.f64(0);
}

}  // namespace qm::money
