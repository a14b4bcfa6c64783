#include "reports/gl_rebuild.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "inventory/lots.h"
#include "inventory/stock_counts.h"
#include "money/accounts.h"
#include "money/chart.h"
#include "money/currency.h"
#include "money/equity.h"
#include "money/journal.h"
#include "money/ledger.h"
#include "money/party_ledger.h"
#include "money/payments.h"
#include "money/payroll.h"
#include "reports/reclassify.h"
#include "reports/statements.h"
#include "storage/catalog.h"
#include "storage/connection.h"
#include "storage/settings.h"
#include "trade/purchases.h"
#include "trade/returns.h"
#include "trade/sales.h"
#include "util/errors.h"
#include "util/money.h"

namespace qm::reports {

namespace {

namespace chart = money::chart;
using storage::Db;

// The day the opening capital position is dated when the shop has no rate history.
constexpr const char* kGoLiveFallback = "2026-04-30";

int64_t count_of(Db& c, const std::string& sql) {
    return c.scalar_i64(sql).value_or(0);
}

// One document of a kind: its id and the store its pairs belong to.
struct Doc {
    int64_t id = 0;
    std::optional<int64_t> store;
};

std::vector<Doc> docs(Db& c, const std::string& sql) {
    std::vector<Doc> out;
    auto st = c.prepare(sql);
    while (st.step())
        out.push_back({st.i64(0), st.is_null(1) ? std::nullopt : st.opt_i64(1)});
    return out;
}

bool has_store(Db& c, const char* table) {
    return storage::has_column(c, table, "store_id");
}

// The posted documents of `table` in (doc_date, id) order, with their stores.
std::vector<Doc> posted(Db& c, const char* table, const std::string& extra = "") {
    if (!storage::table_exists(c, table)) return {};
    const std::string store = has_store(c, table) ? "store_id" : "NULL";
    return docs(c, "SELECT id, " + store + " FROM " + table + " WHERE status = 'posted'" + extra +
                       " ORDER BY doc_date, id");
}

void step_done(RebuildProgress* p) {
    if (p) p->done.fetch_add(1, std::memory_order_relaxed);
}

// A document kind whose posting is not yet a function of its stored rows in this build:
// refused rather than left out, for leaving it out would lose its pairs without a word.
[[noreturn]] void cannot_repost(const std::string& what, int64_t n) {
    throw HttpError(400, "GL rebuild cannot re-post " + std::to_string(n) + " " + what +
                             " yet: this version has no posting rule for them to rebuild from.");
}

// One ledger row written with both currencies given, for the opening capital position,
// whose secondary amounts are not the base ones at a day's rate. A negative amount goes to
// the other side, so every row keeps one positive side.
void raw_row(Db& c, const std::string& date, std::string_view coa, double debit_tmt,
             double debit_usd) {
    const bool debit = debit_tmt > 0 || (debit_tmt == 0 && debit_usd > 0);
    c.run(
        "INSERT INTO gl_entry(dated_at, coa_code, debit_tmt, credit_tmt, debit_usd, credit_usd, "
        "source_table, source_id, memo) VALUES(?, ?, ?, ?, ?, ?, 'open_capital', 0, ?)",
        date, coa, debit ? debit_tmt : 0.0, debit ? 0.0 : -debit_tmt, debit ? debit_usd : 0.0,
        debit ? 0.0 : -debit_usd, "Opening capital / pre-OVEK retained earnings");
}

struct Net {
    double tmt = 0, usd = 0;
};
Net credit_net(Db& c, std::string_view coa) {
    auto st = c.prepare(
        "SELECT COALESCE(SUM(credit_tmt - debit_tmt), 0), "
        "COALESCE(SUM(COALESCE(credit_usd, 0) - COALESCE(debit_usd, 0)), 0) FROM gl_entry "
        "WHERE coa_code = ?");
    st.bind(1, coa);
    st.step();
    return {st.f64(0), st.f64(1)};
}

// The capital that predates the system, and what the go-live rows left in suspense, moved
// into capital (at the blended rate of the suspense) and retained earnings (the rest):
// afterwards suspense holds nothing of the go-live and 3000 holds the declared capital in
// the secondary currency.
void post_opening_capital(Db& c) {
    const Net u = credit_net(c, chart::kSuspense);
    double declared = 0;
    if (storage::table_exists(c, "shareholder")) {
        auto st = c.prepare("SELECT COALESCE(SUM(capital_invested), 0) FROM shareholder");
        st.step();
        declared = st.f64(0);
    }
    const double injected = credit_net(c, chart::kCapital).usd;
    const double before = declared - injected;
    if (std::fabs(u.tmt) <= util::kDocTolerance && std::fabs(before) <= util::kDocTolerance) return;
    const std::string currency = money::cur_secondary(c).value_or("USD");
    std::string date =
        c.scalar_text("SELECT MIN(effective_from) FROM fx_rate WHERE currency = ?", currency)
            .value_or(kGoLiveFallback);
    if (date.size() > 10) date.resize(10);
    double blended = 0;
    if (std::fabs(u.usd) > util::kPostingTolerance) {
        blended = u.tmt / u.usd;
    } else {
        blended = money::secondary_rate(c, date);
        if (blended == 0) blended = 20.0;
    }
    const double capital = before * blended;
    const double loss = capital - u.tmt, loss_usd = before - u.usd;
    if (std::fabs(u.tmt) > util::kPostingTolerance || std::fabs(u.usd) > util::kPostingTolerance)
        raw_row(c, date, chart::kSuspense, u.tmt, u.usd);
    if (std::fabs(loss) > util::kPostingTolerance || std::fabs(loss_usd) > util::kPostingTolerance)
        raw_row(c, date, chart::kRetainedEarnings, loss, loss_usd);
    if (std::fabs(capital) > util::kPostingTolerance || std::fabs(before) > util::kPostingTolerance)
        raw_row(c, date, chart::kCapital, -capital, -before);
}

void refuse_failing(const std::vector<ReconciliationRow>& failing) {
    if (failing.empty()) return;
    std::string text = "Rebuild rejected — control accounts don't match subledgers: ";
    for (size_t i = 0; i < failing.size(); ++i) {
        const auto& r = failing[i];
        if (i) text += "; ";
        text += r.label + " subledger " + util::two_decimals(r.sub) + " vs GL " +
                util::two_decimals(r.gl) + " (Δ" + util::two_decimals(r.delta) + ")";
    }
    throw HttpError(400, text);
}

// The rebuild writes the whole ledger in one transaction, hundreds of thousands of rows for
// a busy year: the ledger's indexes are dropped first and built once at the end (a sorted
// build instead of every row inserted into each B-tree), and the page cache is raised for
// the duration so the transaction does not spill to the log page by page. The drop is part
// of the transaction: a refused rebuild rolls it back with the rows.
class BulkLedgerWrite {
  public:
    explicit BulkLedgerWrite(Db& c) : c_(c) {
        auto cache = c_.prepare("PRAGMA cache_size");
        if (cache.step()) saved_cache_ = cache.i64(0);
        c_.exec("PRAGMA cache_size = -262144");
        auto st = c_.prepare(
            "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name = 'gl_entry' "
            "AND sql IS NOT NULL ORDER BY name");
        while (st.step())
            indexes_.emplace_back(st.text(0), st.text(1));
        for (const auto& [name, sql] : indexes_)
            c_.exec("DROP INDEX \"" + name + "\"");
    }
    ~BulkLedgerWrite() {
        try {
            c_.exec("PRAGMA cache_size = " + std::to_string(saved_cache_));
        } catch (const std::exception&) {
            // The connection keeps the larger cache; nothing of the books depends on it.
        }
    }
    BulkLedgerWrite(const BulkLedgerWrite&) = delete;
    BulkLedgerWrite& operator=(const BulkLedgerWrite&) = delete;
    // Builds the indexes again, before anything reads the new ledger by them.
    void finish() {
        for (const auto& [name, sql] : indexes_)
            c_.exec(sql);
        indexes_.clear();
    }

  private:
    Db& c_;
    int64_t saved_cache_ = -2000;
    std::vector<std::pair<std::string, std::string>> indexes_;
};

}  // namespace

void refuse_synced_ledger(Db& c) {
    if (!storage::has_column(c, "gl_entry", "sync_uid")) return;
    if (c.scalar_i64("SELECT 1 FROM gl_entry WHERE sync_uid IS NOT NULL LIMIT 1"))
        throw HttpError(400,
                        "GL rebuild is disabled on a synced node: this ledger holds rows that "
                        "have been synced (to or from HQ), and a rebuild would erase or "
                        "duplicate them. Contact support — a sync-safe rebuild is coming.");
}

int64_t post_opening_balances_to_gl(Db& c) {
    storage::require_transaction(c, "post_opening_balances_to_gl");
    money::StoreScope company_level(c, std::nullopt);
    int64_t n = 0;
    {
        std::vector<int64_t> rows;
        auto st = c.prepare(
            "SELECT id FROM ledger WHERE source_table = 'open_bal' ORDER BY dated_at, id");
        while (st.step())
            rows.push_back(st.i64(0));
        for (int64_t id : rows)
            money::post_opening_balance_gl(c, id);
        n += static_cast<int64_t>(rows.size());
    }
    // Opening stock at its received quantity (its draws credit inventory themselves) and at
    // the cost it came in at: a later cost correction posts its own difference.
    {
        const bool adjusts = storage::table_exists(c, "lot_adjust");
        auto st = c.prepare(
            std::string("SELECT l.id, l.received_at, l.qty_received * ") +
            (adjusts ? "COALESCE((SELECT a.old_cost_tmt FROM lot_adjust a WHERE a.lot_id = l.id "
                       "ORDER BY a.dated_at, a.id LIMIT 1), l.unit_cost_tmt)"
                     : "l.unit_cost_tmt") +
            " FROM lot l WHERE l.is_seed = 1 ORDER BY l.received_at, l.id");
        struct Seed {
            int64_t id;
            std::string date;
            double value;
        };
        std::vector<Seed> seeds;
        while (st.step()) {
            std::string date = st.is_null(1) ? "" : st.text(1);
            if (date.size() > 10) date.resize(10);
            seeds.push_back({st.i64(0), date.empty() ? kGoLiveFallback : date, st.f64(2)});
        }
        for (const auto& s : seeds) {
            if (s.value > util::kPostingTolerance)
                money::post_gl(c, s.date, "open_bal_lot", s.id, chart::kInventory, chart::kSuspense,
                               s.value, "Opening inventory");
            else if (s.value < -util::kPostingTolerance)
                money::post_gl(c, s.date, "open_bal_lot", s.id, chart::kSuspense, chart::kInventory,
                               -s.value, "Opening inventory");
            ++n;
        }
    }
    // Opening cash balances of an import, and adjustments older files kept as bare
    // movements (today's adjustments are journal entries).
    {
        struct Move {
            int64_t id;
            std::string source;
        };
        std::vector<Move> moves;
        auto st = c.prepare(
            "SELECT id, source_table FROM cash_move WHERE source_table IN ('open_bal', "
            "'adjustment', 'capital') ORDER BY dated_at, id");
        while (st.step())
            moves.push_back({st.i64(0), st.text(1)});
        for (const auto& m : moves) {
            if (m.source == "open_bal")
                money::post_opening_cash_gl(c, m.id);
            else if (m.source == "adjustment")
                money::post_legacy_adjustment_gl(c, m.id);
            else
                money::post_capital_injection_gl(c, m.id);
        }
        n += static_cast<int64_t>(moves.size());
    }
    post_opening_capital(c);
    return n;
}

RebuildCounts rebuild_gl_from_sources(Db& c, RebuildProgress* progress) {
    storage::require_transaction(c, "rebuild_gl_from_sources");
    refuse_synced_ledger(c);
    RebuildCounts n;
    money::StoreScope restore_store(c, c.state().store_id);

    const auto sales = posted(c, "sale");
    const auto purchases = posted(c, "purchase");
    const auto payments = posted(c, "payment");
    const auto returns = posted(c, "sales_return");
    const auto journals = posted(c, "journal_entry");
    const auto purchase_returns = posted(c, "purchase_return");
    const auto counts = posted(c, "stock_count");
    std::vector<int64_t> adjusts;
    if (storage::table_exists(c, "lot_adjust")) {
        auto st = c.prepare("SELECT id FROM lot_adjust ORDER BY dated_at, id");
        while (st.step())
            adjusts.push_back(st.i64(0));
    }
    if (progress) {
        progress->done = 0;
        progress->total =
            count_of(c, "SELECT COUNT(*) FROM ledger WHERE source_table = 'open_bal'") +
            static_cast<int64_t>(sales.size() + purchases.size() + payments.size() +
                                 returns.size() + journals.size() + purchase_returns.size() +
                                 counts.size() + adjusts.size());
    }
    if (!purchase_returns.empty())
        cannot_repost("purchase returns", static_cast<int64_t>(purchase_returns.size()));

    BulkLedgerWrite bulk(c);
    c.exec("DELETE FROM gl_entry");
    c.set_store(std::nullopt);
    n.opening = post_opening_balances_to_gl(c);
    if (progress)
        progress->done.fetch_add(
            count_of(c, "SELECT COUNT(*) FROM ledger WHERE source_table = 'open_bal'"));

    for (const auto& d : sales) {
        money::StoreScope scope(c, d.store);
        trade::replay_sale_gl(c, d.id);
        ++n.sales;
        step_done(progress);
    }
    for (const auto& d : purchases) {
        money::StoreScope scope(c, d.store);
        trade::replay_purchase_gl(c, d.id);
        ++n.purchases;
        step_done(progress);
    }
    for (const auto& d : payments) {
        money::StoreScope scope(c, d.store);
        const std::string kind =
            c.scalar_text("SELECT kind FROM payment WHERE id = ?", d.id).value_or("bill");
        if (kind == "bill") {
            money::replay_payment_bill_gl(c, d.id);
        } else if (kind == "expense" || kind == "salary" || kind == "advance" || kind == "bonus") {
            money::replay_payroll_payment_gl(c, d.id);
        } else if (kind == "dividend") {
            money::replay_dividend_gl(c, d.id);
        } else if (kind != "transfer") {
            cannot_repost("payments of kind " + kind, 1);
        }
        ++n.payments;
        step_done(progress);
    }
    for (const auto& d : returns) {
        money::StoreScope scope(c, d.store);
        trade::replay_return_gl(c, d.id);
        ++n.sales_returns;
        step_done(progress);
    }
    c.set_store(std::nullopt);
    // A journal entry posts at company level, which it sets itself.
    for (const auto& d : journals) {
        money::replay_journal_gl(c, d.id);
        ++n.journals;
        step_done(progress);
    }
    // A count posts in the store of the warehouse it counted, which it sets itself.
    for (const auto& d : counts) {
        inventory::replay_stock_count_gl(c, d.id);
        ++n.stock_counts;
        step_done(progress);
    }
    for (int64_t id : adjusts) {
        inventory::replay_lot_adjust_gl(c, id);
        ++n.lot_adjusts;
        step_done(progress);
    }
    replay_reclassify_gl(c);
    bulk.finish();
    return n;
}

void assert_gl_rebuild_sound(Db& c) {
    auto st = c.prepare(
        "SELECT COALESCE(SUM(debit_tmt), 0), COALESCE(SUM(credit_tmt), 0), "
        "COALESCE(SUM(debit_usd), 0), COALESCE(SUM(credit_usd), 0) FROM gl_entry");
    st.step();
    const double dr = st.f64(0), cr = st.f64(1), dru = st.f64(2), cru = st.f64(3);
    if (std::fabs(dr - cr) > util::kMoneyTolerance)
        throw HttpError(400, "GL out of balance (TMT): debit " + util::two_decimals(dr) +
                                 " != credit " + util::two_decimals(cr));
    if (std::fabs(dru - cru) > util::kMoneyTolerance)
        throw HttpError(400, "GL out of balance (USD): debit " + util::two_decimals(dru) +
                                 " != credit " + util::two_decimals(cru));
    const std::string today = storage::shop_today(c).iso();
    refuse_failing(gl_reconciliation(c, today, balance_sheet_figures(c, today)).failing());
}

void assert_party_control_sound(Db& c) {
    const std::string today = storage::shop_today(c).iso();
    auto failing = gl_reconciliation(c, today, balance_sheet_figures(c, today)).failing();
    std::erase_if(failing, [](const ReconciliationRow& r) {
        return r.label != "Accounts receivable (1200)" && r.label != "Accounts payable (2000)";
    });
    refuse_failing(failing);
}

RebuildResult rebuild_gl_tx(Db& c, std::optional<int64_t> user_id, RebuildProgress* progress) {
    storage::WriteTx tx(c);
    RebuildResult r;
    r.counts = rebuild_gl_from_sources(c, progress);
    assert_gl_rebuild_sound(c);
    {
        auto st = c.prepare(
            "SELECT COUNT(*), COALESCE(SUM(debit_tmt), 0), COALESCE(SUM(credit_tmt), 0) FROM "
            "gl_entry");
        st.step();
        r.rows = st.i64(0);
        r.debit = st.f64(1);
        r.credit = st.f64(2);
    }
    const auto& k = r.counts;
    storage::write_audit(
        c, user_id, "gl_rebuild", "gl_entry", 0,
        "sales=" + std::to_string(k.sales) + " purchases=" + std::to_string(k.purchases) +
            " payments=" + std::to_string(k.payments) + " sret=" + std::to_string(k.sales_returns) +
            " pret=" + std::to_string(k.purchase_returns) + " rows=" + std::to_string(r.rows) +
            " DR=" + util::two_decimals(r.debit) + " CR=" + util::two_decimals(r.credit) +
            " diff=" + util::two_decimals(r.debit - r.credit));
    tx.commit();
    return r;
}

}  // namespace qm::reports
