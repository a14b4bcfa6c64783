/*
 * Shifts the balance sheet's unexplained remainder into retained earnings, undoes that, and
 * rebuilds the same ledger entry from what was stored. The setting under kOffsetKey is the state
 * all three share: a move adds to it, a reversal clears it and a replay only reads it. Setting,
 * ledger pair and audit row must be written together, or the sheet and the ledger would disagree
 * about retained earnings.
 */
#include "reports/reclassify.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "money/chart.h"
#include "money/ledger.h"
#include "reports/statements.h"
#include "storage/connection.h"
#include "storage/settings.h"
#include "util/money.h"
#include "util/strict.h"

namespace qm::reports {

namespace {

namespace chart = money::chart;

constexpr const char* kOffsetKey = "prior_period_retained_adj_tmt";

// Full precision: a balancing line of fractions of a cent is moved whole, so it reads zero.
std::string as_text(double v) {
    // The longest text %.17g gives for a double is 24 characters, well within the buffer, and
    // reading it back gives the same double.
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// A missing setting or one that is not a number counts as 0, which leaves the reversal and the
// replay with nothing to do.
double stored_offset(storage::Db& c) {
    return util::parse_number(storage::setting_text(c, kOffsetKey, "0")).value_or(0.0);
}

// One pair between retained earnings and the prior-period adjustment: a positive `amount`
// credits retained earnings, a negative one debits it, by its size.
void post_move(storage::Db& c, const std::string& day, double amount, const char* memo) {
    // The equity of the company as a whole, not of the administrator's store.
    money::StoreScope company_level(c, std::nullopt);
    if (amount < 0)
        money::post_gl(c, day, "reclassify", 0, chart::kRetainedEarnings,
                       chart::kPriorPeriodAdjustment, -amount, memo);
    else
        money::post_gl(c, day, "reclassify", 0, chart::kPriorPeriodAdjustment,
                       chart::kRetainedEarnings, amount, memo);
}

}  // namespace

ReclassifyResult bs_reclassify_tx(storage::Db& c, std::optional<int64_t> user_id) {
    storage::WriteTx tx(c);
    const std::string today = storage::shop_today(c).iso();
    const BalanceSheetFigures f = balance_sheet_figures(c, today);
    const double a = f.opening_adj_tmt;
    if (std::fabs(a) < util::kMoneyTolerance) return {};
    // The setting takes the sheet's prior_period_adj plus this move, so moves add up: 100 already
    // there and 25 now store 125.
    storage::set_setting(c, kOffsetKey, as_text(f.prior_period_adj + a));
    post_move(c, today, a,
              a < 0 ? "Reclassify prior-period loss into Retained earnings"
                    : "Reclassify prior-period gain into Retained earnings");
    storage::write_audit(c, user_id, "reclassify_prior_period", "app_setting", std::nullopt,
                         "moved " + util::two_decimals(a) + " TMT into retained earnings");
    tx.commit();
    return {true, a};
}

ReclassifyResult bs_reverse_reclassify_tx(storage::Db& c, std::optional<int64_t> user_id) {
    storage::WriteTx tx(c);
    const double current = stored_offset(c);
    if (std::fabs(current) < util::kMoneyTolerance) return {};
    const std::string today = storage::shop_today(c).iso();
    storage::set_setting(c, kOffsetKey, "0");
    // The sign is turned: an offset of 125 posts -125, which debits retained earnings by 125.
    post_move(c, today, -current, "Reverse prior-period reclassification");
    storage::write_audit(c, user_id, "reverse_reclassify", "app_setting", std::nullopt,
                         "reversed " + util::two_decimals(current) + " TMT from retained earnings");
    tx.commit();
    return {true, current};
}

void replay_reclassify_gl(storage::Db& c) {
    storage::require_transaction(c, "replay_reclassify_gl");
    const double offset = stored_offset(c);
    if (std::fabs(offset) < util::kMoneyTolerance) return;
    // The newest audit row of either action gives the day; with no such row it is the shop's
    // today.
    const std::string day =
        c.scalar_text(
             "SELECT substr(at, 1, 10) FROM audit WHERE action IN "
             "('reclassify_prior_period', 'reverse_reclassify') ORDER BY id DESC LIMIT 1")
            .value_or(storage::shop_today(c).iso());
    post_move(c, day, offset, "Reclassify prior-period adjustment into Retained earnings");
}

}  // namespace qm::reports
