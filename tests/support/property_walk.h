// A seeded random walk through the stock and money documents — purchases in two
// currencies, FIFO draws, restores, lot cost corrections, voids and re-entries of
// purchases, account adjustments, journal entries (with and without money-account lines,
// some unbalanced or on accounts no entry may touch) and their voids, sales (split tenders, tips,
// on account, overpaid, recipe items with placeholder draws), their voids, returns, customer
// receipts and supplier payments and their voids, expenses (some to the shared cost centre, some to
// accounts no expense may take), employee advances, salaries with and without settling them,
// bonuses and their voids, stock counts (drafts, completions with shortages and surpluses,
// reversals), ownership splits, capital injections in either currency with rate changes
// between them and their reversals, dividends and their voids, backdated documents, a
// party that is both customer and supplier. A test of
// any module runs it: `run_property_walk` runs the books checker after every step; a
// module that adds a document kind adds its step to `PropertyWalk` (a method and its case
// in `random_step`).
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "inventory/lots.h"
#include "storage/connection.h"
#include "storage/db.h"
#include "util/errors.h"

namespace qm::test {

struct PropertyWalk {
    storage::Db& c;
    std::mt19937_64 rng;
    std::vector<int64_t> items, warehouses, suppliers, purchases, customers, sales, payments;
    std::vector<int64_t> employees, counts, injections, journals;
    // The last day capital() entered a rate for: rates move forward on days before the
    // other documents' window (a rate typed for a day other documents are posted on would
    // re-price what a rebuild re-derives).
    std::string fx_day;
    int64_t ingredient = 0, recipe = 0, service = 0, cash = 0, bank = 0, card = 0;
    std::string today;
    int64_t next_doc = 1000;
    struct Drawn {
        std::vector<inventory::Alloc> allocs;
        bool restored = false;
    };
    std::vector<Drawn> draws;
    // Steps that post pairs without a document behind them (bare FIFO draws and their
    // restores): no rebuild can derive those, so a walk that is rebuilt leaves them out.
    bool bare_pairs = true;
    // Account adjustments and journal entries.
    bool adjustments = true;

    PropertyWalk(storage::Db& db, uint64_t seed) : c(db), rng(seed) {}

    // The shop the walk works in: a secondary currency with a rate, items (stocked, an
    // ingredient, a recipe, a service), a card account, customers and suppliers with
    // go-live balances and a party that is both.
    void set_up();
    // One step of a kind drawn at random.
    void random_step();

    double uniform(double lo, double hi);
    int pick(size_t n);
    static double money2(double v);
    // The day `days` from today (negative: before it), and the days from `from` to `to`.
    std::string day_from_today(int days) const;
    static int days_between(const std::string& from, const std::string& to);
    // A date at most `max_days` before today.
    std::string date_back(int max_days);

    // Each step runs in its own write transaction, as a request would; a refusal rolls
    // it back and is a fine outcome — the books must be sound either way.
    template <typename F>
    void step(F&& body) {
        storage::WriteTx tx(c);
        try {
            body();
            tx.commit();
        } catch (const HttpError&) {
        } catch (const storage::DbError& e) {
            // The database's own refusals (a lot others still refer to) roll back too.
            if (!e.is_constraint()) throw;
        }
    }

    void purchase();
    void fifo_draw();
    void sale();
    void void_sale();
    void sales_return();
    void void_return();
    void payment();
    void void_payment();
    void restore();
    void correct_cost();
    void void_or_reenter();
    void adjust();
    void journal();
    void void_journal();
    void payroll();
    void count_save();
    void count_complete();
    void count_reverse();
    void ownership();
    void capital();
    void dividend();
};

// The seed of the walk: QM_PROPERTY_SEED when set (to replay a failure), else random; and
// its length: QM_PROPERTY_STEPS when set, else `default_steps`.
uint64_t property_seed();
int property_steps(int default_steps);

// Sets the walk's shop up on `c` and runs `steps` random steps, failing the test (with the
// step and the seed) at the first step after which the books checker finds anything.
// Returns normally with the walk for the caller's own checks; check HasFatalFailure().
void run_property_walk(PropertyWalk& w, int steps);

// What a test needs the walk to have made before its own checks mean anything: a count
// query and the number it must exceed ("salary settling an advance", "SELECT COUNT(*) ...",
// 0).
struct WalkCoverage {
    std::string what;
    std::string count_sql;
    int64_t more_than = 0;
};

// The walk of `steps` steps, continued 50 steps at a time (up to four times as long) while
// any of `needed` is not met yet: a random seed whose first steps happen to miss a document
// kind is walked further instead of failing the test. Fails the test for each need still
// unmet at the end, naming it and the seed.
void run_property_walk(PropertyWalk& w, int steps, const std::vector<WalkCoverage>& needed);

}  // namespace qm::test
