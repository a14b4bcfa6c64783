/*
 * Builds the JSON of the receivable and payable ageing, the collections list and the party
 * statement. Each view runs its report, then puts raw TMT amounts beside texts formatted through
 * the Shown currency it was handed. The two list views share the row builder and differ in report
 * and totals. The reports are computed elsewhere; apart from adding up the collections total, this
 * code only reads a few extra facts, such as the party, the rate and the shop's settings.
 */
#include <nlohmann/json.hpp>

#include "money/currency.h"
#include "reports/party_statement.h"
#include "reports/report_views.h"
#include "storage/settings.h"
#include "util/errors.h"

namespace qm::reports {

using nlohmann::json;

namespace {

// Writes two keys for each bucket, for example "0_30" with the number and "0_30_fmt" with its
// text. The amounts must be in kBuckets order, as the position alone ties them to a name.
json buckets_json(const std::array<double, 4>& b, const Shown& shown) {
    json out = json::object();
    for (size_t i = 0; i < kBuckets.size(); ++i) {
        const std::string key(kBuckets[i]);
        out[key] = b[i];
        out[key + "_fmt"] = shown.fmt(b[i]);
    }
    return out;
}

json aged_rows(const std::vector<AgedRow>& list, const Shown& shown) {
    json rows = json::array();
    for (const auto& r : list) {
        // The same amount stands under both "total" and "total_tmt"; keep the two in step when
        // changing either.
        json row = {{"id", r.id},
                    {"code", r.code},
                    {"name", r.name},
                    {"phone", r.phone},
                    {"total", r.ageing.total},
                    {"total_tmt", r.ageing.total},
                    {"total_fmt", shown.fmt(r.ageing.total)},
                    {"oldest_days", r.ageing.oldest_days},
                    {"buckets", buckets_json(r.ageing.buckets, shown)}};
        rows.push_back(std::move(row));
    }
    return rows;
}

json currency_json(const Shown& shown) {
    return {{"code", shown.code}, {"secondary", shown.secondary}, {"rate", shown.rate}};
}

}  // namespace

json aged_view(storage::Db& c, AgeKind kind, const std::string& as_of, const Shown& shown) {
    const auto list = aged_report(c, kind, as_of);
    // Summed from the very list that is shown, so the totals row cannot disagree with the rows
    // above it.
    const AgedTotals t = aged_totals(list);
    // The grand total joins the bucket keys in one flat object.
    json totals = buckets_json(t.buckets, shown);
    totals["total"] = t.total;
    totals["total_fmt"] = shown.fmt(t.total);
    const bool ar = kind == AgeKind::receivable;
    return {{"rows", aged_rows(list, shown)},
            {"has_rows", !list.empty()},
            {"kind", ar ? "AR" : "AP"},
            {"is_ar", ar},
            {"as_of", as_of},
            {"totals", totals},
            {"currency", currency_json(shown)}};
}

json collections_view(storage::Db& c, const std::string& as_of, const Shown& shown) {
    const auto list = collections_report(c, as_of);
    // Added up before formatting: summing amounts already rounded for display could drift from the
    // true total.
    double grand = 0;
    for (const auto& r : list)
        grand += r.ageing.total;
    // The rate is the one looked up for the as-of date, so a list for a past day asks for that
    // day's rate.
    return {{"rows", aged_rows(list, shown)},
            {"has_rows", !list.empty()},
            {"grand_tmt", grand},
            {"grand_fmt", shown.fmt(grand)},
            {"as_of", as_of},
            {"fx", money::secondary_rate(c, as_of)},
            {"currency", currency_json(shown)}};
}

json statement_view(storage::Db& c, int64_t party_id, const Period& p, const Shown& shown) {
    auto party = c.prepare(
        "SELECT id, code, type, name, COALESCE(phone, ''), COALESCE(address, '') FROM party "
        "WHERE id = ?");
    party.bind(1, party_id);
    // Stops an unknown id before any statement is computed. The query stays on its row from here
    // on, because the party's columns are read only when the result is built below.
    if (!party.step()) throw HttpError(404, "Party not found");
    const Statement s = party_statement(c, party_id, p.start, p.end);
    // Rows keep the order party_statement gives them, which the running balance depends on. A zero
    // debit or credit becomes an empty text, while the balance is formatted even at zero.
    json rows = json::array();
    for (const auto& r : s.rows)
        rows.push_back({{"id", r.id},
                        {"dated_at", r.dated_at.substr(0, 10)},
                        {"source_table", r.source_table},
                        {"source_id", r.source_id},
                        {"notes", r.notes},
                        {"debit_tmt", r.debit_tmt},
                        {"credit_tmt", r.credit_tmt},
                        {"balance_tmt", r.balance_tmt},
                        {"debit_fmt", r.debit_tmt != 0 ? shown.fmt(r.debit_tmt) : ""},
                        {"credit_fmt", r.credit_tmt != 0 ? shown.fmt(r.credit_tmt) : ""},
                        {"balance_fmt", shown.fmt(r.balance_tmt)}});
    // A setting that was never stored gives an empty text, so the shop's keys are present in every
    // statement.
    const auto setting = [&](const char* key) { return storage::get_setting(c, key).value_or(""); };
    return {{"party",
             {{"id", party.i64(0)},
              {"code", party.text(1)},
              {"type", party.text(2)},
              {"name", party.text(3)},
              {"phone", party.text(4)},
              {"address", party.text(5)}}},
            {"rows", rows},
            {"has_rows", !rows.empty()},
            {"opening", s.opening},
            {"closing", s.closing},
            {"opening_fmt", shown.fmt(s.opening)},
            {"closing_fmt", shown.fmt(s.closing)},
            {"debits_fmt", shown.fmt(s.debits)},
            {"credits_fmt", shown.fmt(s.credits)},
            {"start", p.start},
            {"end", p.end},
            {"fx", money::secondary_rate(c, p.end)},
            {"currency", currency_json(shown)},
            {"shop",
             {{"name", setting("shop_name")},
              {"address", setting("shop_address")},
              {"city", setting("shop_city")},
              {"phone", setting("shop_phone1")},
              {"logo_etag", setting("logo_etag")}}}};
}

}  // namespace qm::reports
