// The financial statements' pages: the income statement of a period (one store or all),
// the balance sheet at a date with its reconciliation, and the administrator's move of the
// balancing line into retained earnings and back.
#include "reports/statements_routes.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "access/roles.h"
#include "access/signin.h"
#include "access/stores.h"
#include "app/app.h"
#include "reports/income_statement.h"
#include "reports/reclassify.h"
#include "reports/report_input.h"
#include "reports/statements_view.h"
#include "storage/settings.h"
#include "util/errors.h"
#include "util/strict.h"
#include "util/text.h"

namespace qm::reports {

using http::FieldSpec;
using nlohmann::json;

namespace {

// The page's own route and both redirects use this path, while the two POST routes spell theirs
// out in full, so a change here has to be made there too.
constexpr const char* kBalanceSheet = "/reports/balance-sheet";

// The period runs from the first of the month to today unless the query says otherwise. The chosen
// store narrows the figures themselves, not just the display, because it goes into
// profit_and_loss.
void pl_page(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleReports);
    auto& c = ctx.db();
    const Days d = report_days(c);
    const Period p = period_param(ctx, d.month_start, d.today);
    const auto store = store_param(ctx, c);
    // The currency is asked for as of the period's end, not today, so a past period is shown by
    // its own date.
    json data = pl_view(profit_and_loss(c, p.start, p.end, store), shown_currency(ctx, c, p.end));
    // A choice of store only where there is more than one to choose from.
    json stores = json::array();
    const auto branches = access::stores(c, true);
    // With a single store the list stays empty and has_stores comes out false.
    if (branches.size() > 1)
        for (const auto& s : branches)
            stores.push_back(
                {{"id", s.id}, {"name", s.name}, {"selected", store && *store == s.id}});
    data["stores"] = stores;
    data["has_stores"] = !stores.empty();
    data["sel_store"] = store ? json(*store) : json(nullptr);
    data["title"] = ctx.t("rep.pl");
    ctx.page("report_pl.html", std::move(data));
}

// The outcome a reclassification sent the administrator back with.
json reclassify_notice(const app::Ctx& ctx) {
    // The query text only selects one of three known keys and is not itself put into the notice.
    // Any other value, or none, leaves the key null.
    const std::string r = ctx.query.get_or("reclassify", "");
    const char* key = r == "ok"         ? "bs.reclassify_done"
                      : r == "reversed" ? "bs.reclassify_reversed"
                      : r == "noop"     ? "bs.reclassify_noop"
                                        : nullptr;
    // A null pointer becomes a JSON null here, so bs_page can store the result under notice
    // whether or not there is one.
    if (!key) return nullptr;
    return {{"text", ctx.t(key)}, {"level", r == "noop" ? "info" : "success"}};
}

// Everything on the sheet follows as_of, the currency included. The flags set below only decide
// what the page offers; the two POST handlers check the administrator's role again for themselves.
void bs_page(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleReports);
    auto& c = ctx.db();
    const Days d = report_days(c);
    const std::string as_of = date_param(ctx, "as_of", d.today);
    json data = bs_view(c, as_of, shown_currency(ctx, c, as_of));
    // The move is of today's balancing line, so it is offered on today's balance sheet.
    const bool admin = access::has_role(ctx.user, access::kRoleAdmin);
    data["is_admin"] = admin;
    data["is_today"] = as_of == d.today;
    // bs_view sets this flag from the amount alone, so it has to run first; here it is narrowed by
    // role and date. With -120 on the balancing line, an administrator gets true today and false
    // on last month's sheet, and a manager gets false on both.
    data["can_reclassify"] = admin && as_of == d.today && data["can_reclassify"].get<bool>();
    // The reversal depends on the amount already moved and on the role, but not on the date of the
    // sheet.
    data["can_reverse"] = admin && data["can_reverse"].get<bool>();
    data["notice"] = reclassify_notice(ctx);
    data["title"] = ctx.t("rep.bs");
    ctx.page("report_bs.html", std::move(data));
}

// The role is checked before the transaction starts, so a refused user changes nothing. The answer
// is a redirect, so reloading the sheet afterwards does not post the move again.
void reclassify(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleAdmin);
    const auto r = bs_reclassify_tx(ctx.db(), ctx.user_id());
    ctx.redirect(std::string(kBalanceSheet) + (r.moved ? "?reclassify=ok" : "?reclassify=noop"));
}

// The mirror of reclassify. Finding nothing to take back gives the same noop outcome as finding
// nothing to move.
void reverse_reclassify(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleAdmin);
    const auto r = bs_reverse_reclassify_tx(ctx.db(), ctx.user_id());
    ctx.redirect(std::string(kBalanceSheet) +
                 (r.moved ? "?reclassify=reversed" : "?reclassify=noop"));
}

}  // namespace

void register_statement_routes(app::App& app) {
    const char* tag = "reports";
    app.route({"GET",
               "/reports/pl",
               "The income statement of a period, of one store or all",
               tag,
               {},
               {},
               {FieldSpec{"start", "string", false, "", "YYYY-MM-DD; first of this month"},
                FieldSpec{"end", "string", false, "", "YYYY-MM-DD; today"},
                FieldSpec{"store", "integer", false, "", "a store's id; blank or 0 for all"}},
               true},
              pl_page);
    app.route({"GET",
               kBalanceSheet,
               "The balance sheet at a date with its reconciliation to the ledger",
               tag,
               {},
               {},
               {FieldSpec{"as_of", "string", false, "", "YYYY-MM-DD; today"}},
               true},
              bs_page);
    app.route({"POST", "/reports/balance-sheet/reclassify",
               "Move today's prior-period equity adjustment into retained earnings (admin)", tag},
              reclassify);
    app.route({"POST", "/reports/balance-sheet/reverse-reclassify",
               "Move the reclassified amount back out of retained earnings (admin)", tag},
              reverse_reclassify);
}

}  // namespace qm::reports
