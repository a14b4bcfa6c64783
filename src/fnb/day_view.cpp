// The data of the day page and the Z report. The day page counts blind: a user who cannot
// close the day gets no figure from which the drawer's expected cash follows, not even
// hidden in the page data; a manager sees it first in the close answer.
#include "fnb/day_view.h"

#include <nlohmann/json.hpp>

#include "fnb/cash_session.h"
#include "storage/settings.h"
#include "util/errors.h"
#include "util/text.h"

namespace qm::fnb {

using nlohmann::json;

namespace {

constexpr int kRecentDays = 10;

// Figures a counter may see without learning the drawer's expected content: nothing of the
// cash side (cash tenders, cash tips, cash refunds, expected, drift) nor of the other
// tenders, whose difference from the sales total is the cash part.
constexpr const char* kBlindFigures[] = {"session_id",    "opening_float", "sales_count",
                                         "sales_total",   "tips_total",    "voids_count",
                                         "voids_amount",  "refunds_count", "refunds_amount",
                                         "outside_count", "outside_total"};

json blind(const json& fig) {
    json out = json::object();
    for (const char* k : kBlindFigures)
        out[k] = fig[k];
    return out;
}

std::string opener_name(storage::Db& c, int64_t user_id) {
    auto name = c.scalar_text("SELECT full_name FROM app_user WHERE id = ?", user_id);
    if (!name || util::trim(*name).empty())
        name = c.scalar_text("SELECT username FROM app_user WHERE id = ?", user_id);
    return name ? *name : "—";
}

// The session row of the pages: every column, with its times on the shop's clock.
json page_session(storage::Db& c, const std::string& zone, const CashSession& s) {
    json row = session_json(s);
    row["opened_local"] = shop_local_stamp(zone, s.opened_at);
    row["closed_local"] = s.closed_at ? json(shop_local_stamp(zone, *s.closed_at)) : json("");
    row["opener"] = opener_name(c, s.cashier_id);
    row["is_open"] = s.status == "open";
    row["z_url"] = "/fnb/day/z/" + std::to_string(s.id);
    row["has_notes"] = s.notes.has_value();
    row["short"] = s.over_short && *s.over_short < 0;
    return row;
}

// A session row without its count, expected cash and difference.
void strip_count(json& row) {
    for (const char* k : {"counted_cash_tmt", "expected_cash_tmt", "over_short_tmt", "short"})
        row.erase(k);
}

}  // namespace

json day_view(storage::Db& c, bool can_close) {
    const std::string zone = storage::shop_zone(c);
    json data = {{"can_close", can_close}};
    const auto open = open_session(c);
    data["sess"] = open ? page_session(c, zone, *open) : json(nullptr);
    if (open && !can_close) strip_count(data["sess"]);
    if (open) {
        const SessionFigures f = session_figures(c, *open);
        json fig = figures_json(f);
        fig["has_drift"] = f.cash_basis_drift != 0;
        data["fig"] = can_close ? fig : blind(fig);
    } else {
        data["fig"] = nullptr;
    }
    data["open_checks"] = open_checks_json(c);
    data["has_open_checks"] = !data["open_checks"].empty();
    json recent = json::array();
    for (const auto& s : recent_closed_sessions(c, kRecentDays)) {
        json row = page_session(c, zone, s);
        if (!can_close) strip_count(row);
        recent.push_back(std::move(row));
    }
    data["has_recent"] = !recent.empty();
    data["recent"] = std::move(recent);
    return data;
}

json z_view(storage::Db& c, int64_t session_id) {
    const auto s = find_session(c, session_id);
    if (!s) throw HttpError(404, "session not found");
    json sess = page_session(c, storage::shop_zone(c), *s);
    const SessionFigures f = session_figures(c, *s);
    json fig = figures_json(f);
    fig["has_drift"] = f.cash_basis_drift != 0;
    json opener = sess["opener"];
    return {{"sess", std::move(sess)}, {"fig", std::move(fig)}, {"opener", std::move(opener)}};
}

}  // namespace qm::fnb
