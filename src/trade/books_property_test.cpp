// The seeded random walk of every document kind (tests/support/property_walk), with the
// books checker run after every step, and what the walk leaves behind: running balances that
// are the sums of their movements. A failure prints the seed; QM_PROPERTY_SEED replays it and
// QM_PROPERTY_STEPS sets the length of the walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "property_walk.h"
#include "shop.h"
#include "storage/connection.h"

using namespace qm;

TEST(BooksProperty, RandomDocumentsKeepTheBooksSound) {
    const uint64_t seed = test::property_seed();
    const int steps = test::property_steps(300);
    SCOPED_TRACE("replay with QM_PROPERTY_SEED=" + std::to_string(seed));

    test::ShopDb shop;
    auto c = shop.connect();
    test::PropertyWalk w(c, seed);
    test::run_property_walk(w, steps);
    if (HasFatalFailure()) return;
    // The running balances the till reads stay the sums of the movements, voids and all.
    {
        auto st = c.prepare(
            "SELECT a.code, a.balance_tmt, COALESCE((SELECT SUM(CASE m.direction WHEN 'in' THEN "
            "m.amount_tmt ELSE -m.amount_tmt END) FROM cash_move m WHERE m.account_id = a.id), "
            "0), (SELECT COUNT(*) FROM cash_move m WHERE m.account_id = a.id) FROM account a");
        int64_t moves = 0;
        while (st.step()) {
            EXPECT_NEAR(st.f64(1), st.f64(2), 1e-6 * std::max(1.0, std::fabs(st.f64(2))))
                << "account " << st.text(0);
            moves += st.i64(3);
        }
        EXPECT_GT(moves, 10);
    }
    EXPECT_GT(c.scalar_i64("SELECT COUNT(*) FROM purchase").value_or(0), 10);
    EXPECT_GT(c.scalar_i64("SELECT COUNT(*) FROM sale WHERE status = 'posted'").value_or(0), 5);
    std::printf(
        "walk of %d steps: %s\n", steps,
        c.scalar_text(
             "SELECT (SELECT COUNT(*) FROM sale) || ' sales (' || (SELECT COUNT(*) FROM sale "
             "WHERE status = 'reversed') || ' voided), ' || (SELECT COUNT(*) FROM "
             "sales_return) || ' returns, ' || (SELECT COUNT(*) FROM payment) || "
             "' payments, ' || (SELECT COUNT(*) FROM purchase) || ' purchases'")
            .value_or("")
            .c_str());
}
