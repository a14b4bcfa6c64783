/*
 * Turns the money accounts' records into the JSON the account pages show. The account list, the
 * form picker and the movement browser pass each account through one shared row builder, so an
 * account has the same fields wherever it appears. The two views that let the user choose an
 * account add their own "selected" flag to that row. Amounts go out twice, as the raw number and
 * as formatted text, so a page need not format money itself.
 */
#include "money/accounts_view.h"

#include <nlohmann/json.hpp>

#include "money/chart.h"
#include "money/currency.h"
#include "storage/settings.h"
#include "util/money.h"

namespace qm::money {

using nlohmann::json;

namespace {

// The three is_ flags turn the kind into booleans a page can test directly; an account of some
// other kind leaves all three false.
json account_json(const AccountRow& a) {
    return {{"id", a.id},
            {"code", a.code},
            {"name", a.name},
            {"kind", a.kind},
            {"currency", a.currency},
            {"active", a.active},
            {"balance_tmt", a.balance_tmt},
            {"balance_fmt", util::fmt_money(a.balance_tmt)},
            {"is_cash", a.kind == "cash"},
            {"is_bank", a.kind == "bank"},
            {"is_card", a.kind == "card"}};
}

}  // namespace

json accounts_view(storage::Db& c) {
    json rows = json::array();
    for (const auto& a : list_accounts(c))
        rows.push_back(account_json(a));
    json contra = json::array();
    // The contra account whose code equals the suspense code starts selected; if the list lacks
    // it, none is.
    for (const auto& k : adjustment_contra_coas(c))
        contra.push_back(
            {{"code", k.code}, {"name", k.name}, {"selected", k.code == chart::kSuspense}});
    return {{"rows", rows},
            {"has_rows", !rows.empty()},
            {"contra_coas", contra},
            {"cur_primary", cur_primary(c)},
            {"today", storage::shop_today(c).iso()}};
}

json account_picker(storage::Db& c) {
    json out = json::array();
    bool chosen = false;
    for (const auto& a : accounts_for_picker(c)) {
        json row = account_json(a);
        // Only the first cash account is selected: for bank, cash, cash the flags are false, true,
        // false. Without a cash account nothing is selected.
        row["selected"] = !chosen && a.kind == "cash";
        chosen = chosen || a.kind == "cash";
        out.push_back(std::move(row));
    }
    return out;
}

json cash_view(storage::Db& c, const CashFilter& f, const app::PageRequest& want,
               const http::Form& query) {
    json accounts = json::array();
    for (const auto& a : accounts_for_picker(c)) {
        json row = account_json(a);
        // The filter's account id is optional; an empty one equals no id, so an unfiltered page
        // selects no account.
        row["selected"] = f.account_id == a.id;
        accounts.push_back(std::move(row));
    }
    // The movements only grow: the count stops a few pages past the one shown.
    const auto [page, list] = app::read_page_bounded(
        want, [&](int64_t limit, int64_t offset) { return list_cash_moves(c, f, limit, offset); },
        [&](int64_t at_most) { return count_cash_moves(c, f, at_most); });
    json recent = json::array();
    for (const auto& m : list)
        recent.push_back({{"id", m.id},
                          {"account_id", m.account_id},
                          {"account_name", m.account_name},
                          {"direction", m.direction},
                          {"is_in", m.direction == "in"},
                          {"amount_tmt", m.amount_tmt},
                          {"amount_fmt", util::fmt_money(m.amount_tmt)},
                          {"source_table", m.source_table},
                          {"source_id", m.source_id},
                          {"dated_at", m.dated_at},
                          {"notes", m.notes}});
    // Read before the return below, whose list moves `recent` away before reaching this field;
    // testing it there would see an emptied value.
    const bool has_recent = !recent.empty();
    return {{"accounts", std::move(accounts)},
            {"recent", std::move(recent)},
            {"has_recent", has_recent},
            {"q", f.q},
            {"filter_account_id", f.account_id.value_or(0)},
            {"direction", f.direction},
            {"dir_in", f.direction == "in"},
            {"dir_out", f.direction == "out"},
            {"start", f.start},
            {"end", f.end},
            {"pager", app::pager_data(page, "/cash", query,
                                      {"q", "account_id", "direction", "start", "end"})}};
}

}  // namespace qm::money
