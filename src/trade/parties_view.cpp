/*
 * Turns party records and ledger figures into the JSON the customer and supplier pages are drawn
 * from. The list view fetches one page of filtered parties, while the party view looks up one
 * party first and then gathers its ledger, documents and balance. Both send amounts twice, as a
 * raw number under a _tmt key or plain name and as display text under a _fmt key. Nothing is kept
 * between calls, and the code issues no writes of its own.
 */
#include "trade/parties_view.h"

#include <nlohmann/json.hpp>

#include "app/paging.h"
#include "money/party_ledger.h"
#include "storage/settings.h"
#include "trade/parties.h"
#include "util/errors.h"
#include "util/money.h"

namespace qm::trade {

using nlohmann::json;

namespace {

// The newest rows the party page shows; the statement shows the rest.
constexpr int kLedgerRowsShown = 200;

// An absent value becomes JSON null, while a present but empty string stays a string, so a
// template can tell the two apart.
json opt_json(const std::optional<std::string>& v) {
    return v ? json(*v) : json(nullptr);
}

// Purchases and sales share this row shape. The outstanding figure is taken from the record as it
// stands, not worked out here from total and paid.
json documents_json(const std::vector<PartyDocument>& list, bool with_cogs) {
    // Starting from an explicit array makes an empty list come out as [] rather than null, which
    // is what a default json value holds.
    json out = json::array();
    for (const auto& d : list) {
        json row = {{"id", d.id},
                    {"doc_no", d.doc_no},
                    {"doc_date", d.doc_date},
                    {"total_tmt", d.total_tmt},
                    {"paid_tmt", d.paid_tmt},
                    {"status", d.status},
                    {"outstanding", d.outstanding},
                    {"total_fmt", util::fmt_money(d.total_tmt)},
                    {"paid_fmt", util::fmt_money(d.paid_tmt)},
                    {"outstanding_fmt", util::fmt_money(d.outstanding)}};
        // Without with_cogs the key is missing altogether, not zero or null, so a reader of
        // purchase rows must not expect it.
        if (with_cogs) row["cogs_tmt"] = d.cogs_tmt;
        out.push_back(std::move(row));
    }
    return out;
}

}  // namespace

// Type "B" falls to "/customers" too, so a party that is both customer and supplier links back to
// the customer list.
std::string party_list_path(std::string_view type) {
    return type == "S" ? "/suppliers" : "/customers";
}

json party_list_view(storage::Db& c, bool customers, const std::string& q, bool show_inactive,
                     const std::string& sort, const app::PageRequest& want,
                     const http::Form& query) {
    // Type B is in both filters because such a party trades on both sides.
    const PartyFilter f{customers ? "CB" : "SB", q, show_inactive, sort};
    // Both callbacks use the same filter, so the count describes the same set the rows come from.
    // The page handed back, not the one requested, feeds the pager below.
    const auto [page, list] = app::read_page(
        want, [&](int64_t limit, int64_t offset) { return list_parties(c, f, limit, offset); },
        [&] { return count_parties(c, f); });
    json rows = json::array();
    for (const auto& r : list)
        rows.push_back({{"id", r.id},
                        {"code", r.code},
                        {"name", r.name},
                        {"type", r.type},
                        {"phone", opt_json(r.phone)},
                        {"balance_tmt", r.balance_tmt},
                        {"balance_fmt", util::fmt_money(r.balance_tmt)},
                        {"active", r.active}});
    // Any sort other than "code" leaves sort_code false.
    return {{"rows", rows},
            {"has_rows", !rows.empty()},
            {"kind", customers ? "customers" : "suppliers"},
            {"is_customers", customers},
            {"default_type", customers ? "C" : "S"},
            {"q", q},
            {"show_inactive", show_inactive},
            {"sort_code", sort == "code"},
            {"pager", app::pager_data(page, customers ? "/customers" : "/suppliers", query,
                                      {"q", "inactive", "sort"})},
            {"today", storage::shop_today(c).iso()}};
}

json party_view(storage::Db& c, int64_t id) {
    auto p = find_party(c, id);
    // This check must come before the code below, which dereferences p freely.
    if (!p) throw HttpError(404, "Party not found");
    json ledger = json::array();
    // A zero debit or credit gets empty text while its number stays 0: a row with debit 0 and
    // credit 40 shows a blank debit cell. The balance is formatted even at zero.
    for (const auto& r : money::newest_ledger_rows(c, id, kLedgerRowsShown))
        ledger.push_back({{"id", r.id},
                          {"dated_at", r.dated_at},
                          {"source_table", r.source_table},
                          {"source_id", r.source_id},
                          {"debit_tmt", r.debit_tmt},
                          {"credit_tmt", r.credit_tmt},
                          {"balance_tmt", r.balance_tmt},
                          {"debit_fmt", r.debit_tmt != 0 ? util::fmt_money(r.debit_tmt) : ""},
                          {"credit_fmt", r.credit_tmt != 0 ? util::fmt_money(r.credit_tmt) : ""},
                          {"balance_fmt", util::fmt_money(r.balance_tmt)},
                          {"notes", r.notes}});
    // Type B sets both flags, so both document lists are queried; for a plain customer the
    // purchases stay an empty array without a query.
    const bool is_supplier = p->type == "S" || p->type == "B";
    const bool is_customer = p->type == "C" || p->type == "B";
    const json purchases =
        is_supplier ? documents_json(party_purchases(c, id), false) : json::array();
    const json sales = is_customer ? documents_json(party_sales(c, id), true) : json::array();
    // Asked for separately, so the cap on ledger rows shown does not limit it.
    const double balance = money::party_balance(c, id);
    // The flags is_c, is_s and is_b match the exact type, unlike the role flags above: a type B
    // party has is_c false yet may still have sales.
    return {{"title", p->name},
            {"p",
             {{"id", p->id},
              {"code", p->code},
              {"type", p->type},
              {"name", p->name},
              {"phone", opt_json(p->phone)},
              {"address", opt_json(p->address)},
              {"tax_id", opt_json(p->tax_id)},
              {"email", opt_json(p->email)},
              {"credit_limit_tmt", p->credit_limit_tmt},
              {"active", p->active},
              {"is_c", p->type == "C"},
              {"is_s", p->type == "S"},
              {"is_b", p->type == "B"}}},
            {"ledger", ledger},
            {"has_ledger", !ledger.empty()},
            {"balance", balance},
            {"balance_fmt", util::fmt_money(balance)},
            {"purchases", purchases},
            {"has_purchases", !purchases.empty()},
            {"sales", sales},
            {"has_sales", !sales.empty()},
            {"list_path", party_list_path(p->type)},
            {"is_walk_in", p->code == kWalkInCode}};
}

}  // namespace qm::trade
