/*
 * Turns a snapshot of a ledger rebuild into the JSON that the page and its polling script read.
 * The figures are first brought into range, then the fields present in every state are filled, and
 * the result block is added when the snapshot carries one. Sentences and labels come from the
 * context's translations, while the state stays a plain name beside two ready-made flags.
 */
#include "reports/gl_rebuild_view.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "util/money.h"

namespace qm::reports {

using nlohmann::json;

json rebuild_status_view(const app::Ctx& ctx, const RebuildSnapshot& s) {
    // A negative total counts as 0, which also gives the clamp below a valid upper bound.
    const int64_t total = std::max<int64_t>(s.total, 0);
    // Progress never exceeds the total: 7 done of 5 is shown as 5, so the percentage stays within
    // 0 to 100.
    const int64_t done = std::clamp<int64_t>(s.done, 0, std::max<int64_t>(total, 0));
    // The percentage is a whole number rounded down: 2 of 3 gives 66, and 100 appears only once
    // done equals total. A total of 0 gives 0 and avoids the division.
    json v = {
        {"state", state_name(s.state)},
        {"running", s.state == RebuildSnapshot::State::running},
        {"done", done},
        {"total", total},
        {"percent", total > 0 ? done * 100 / total : 0},
        {"progress_text", ctx.t("rep_gl.rebuild_progress", {{"done", std::to_string(done)},
                                                            {"total", std::to_string(total)}})},
        {"finished_at", s.finished_at},
        {"refused", s.state == RebuildSnapshot::State::refused},
        {"error", s.error}};
    // Without a result the key is absent, not null, so a reader has to test for it.
    if (s.result) {
        const auto& k = s.result->counts;
        auto n = [](int64_t x) { return std::to_string(x); };
        v["result"] = {
            {"summary", ctx.t("rep_gl.rebuild_done", {{"sales", n(k.sales)},
                                                      {"purchases", n(k.purchases)},
                                                      {"payments", n(k.payments)},
                                                      {"rows", n(s.result->rows)}})},
            {"counts",
             json::array({
                 {{"label", ctx.t("rep_gl.rebuild_opening")}, {"n", k.opening}},
                 {{"label", ctx.t("rep_gl.rebuild_sales")}, {"n", k.sales}},
                 {{"label", ctx.t("rep_gl.rebuild_purchases")}, {"n", k.purchases}},
                 {{"label", ctx.t("rep_gl.rebuild_payments")}, {"n", k.payments}},
                 {{"label", ctx.t("rep_gl.rebuild_returns")}, {"n", k.sales_returns}},
                 {{"label", ctx.t("rep_gl.rebuild_journals")}, {"n", k.journals}},
                 {{"label", ctx.t("rep_gl.rebuild_purchase_returns")}, {"n", k.purchase_returns}},
                 {{"label", ctx.t("rep_gl.rebuild_counts")}, {"n", k.stock_counts}},
                 {{"label", ctx.t("rep_gl.rebuild_lot_adjusts")}, {"n", k.lot_adjusts}},
                 {{"label", ctx.t("rep_gl.rebuild_rows")}, {"n", s.result->rows}},
             })},
            {"debit", util::fmt_money(s.result->debit)},
            {"credit", util::fmt_money(s.result->credit)},
            {"rows", s.result->rows},
        };
    }
    return v;
}

}  // namespace qm::reports
