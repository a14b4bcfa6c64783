/*
 * Builds the JSON for a page on partners' equity by joining the ledger's balance sheet at today
 * with the shareholder list and the payment and cash_move tables. The balance sheet comes first,
 * because the capital rate and the retained earnings taken from it are then spread over the
 * shareholders in one loop. That loop fills the table rows and the ownership split together, so
 * both keep the same order. Amounts go out twice, as a raw number and as text under the same key
 * with "_fmt" added.
 */
#include "money/equity_view.h"

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>

#include "money/accounts_view.h"
#include "money/currency.h"
#include "money/equity.h"
#include "money/gl_balance.h"
#include "money/ledger.h"
#include "storage/settings.h"
#include "util/money.h"
#include "util/numbers.h"

namespace qm::money {

using nlohmann::json;

namespace {

// Returns an object of its own so that the caller can merge the two keys into a larger one with
// update().
json money_pair(const char* key, double v) {
    return {{key, v}, {std::string(key) + "_fmt", util::fmt_money(v)}};
}

// Writes the same two keys as money_pair, but into an existing object, overwriting what they held.
void put(json& j, const char* key, double v) {
    j[key] = v;
    j[std::string(key) + "_fmt"] = util::fmt_money(v);
}

// Posted dividends and the injections still on file, newest first by (date, id).
json equity_txns(storage::Db& c) {
    json out = json::array();
    // Both halves of the UNION must list the same ten columns in the same order, since the loop
    // reads them by position. The tenth is the default note, selected for comparison and not sent
    // out. The limit applies after the merge, so 100 covers dividends and injections together.
    auto st = c.prepare(
        "SELECT * FROM ("
        "SELECT 'dividend' AS kind, p.id, p.doc_no, p.doc_date AS d, p.amount_tmt, "
        "COALESCE(a.name, ''), p.method, COALESCE(p.notes, ''), "
        "COALESCE(sh.name, p.shareholder_code) || ' (' || p.shareholder_code || ')' AS who, "
        "'Dividend ' || COALESCE(sh.name, p.shareholder_code) "
        "FROM payment p LEFT JOIN account a ON a.id = p.account_id "
        "LEFT JOIN shareholder sh ON sh.code = p.shareholder_code "
        "WHERE p.kind = 'dividend' AND p.status = 'posted' "
        "UNION ALL SELECT 'injection', m.id, '', m.dated_at, m.amount_tmt, "
        "COALESCE(a.name, ''), '', COALESCE(m.notes, ''), '', 'Capital injection' FROM cash_move m "
        "LEFT JOIN account a ON a.id = m.account_id WHERE m.source_table = 'capital') "
        "ORDER BY d DESC, id DESC LIMIT 100");
    while (st.step()) {
        const bool dividend = st.text(0) == "dividend";
        // The notes a document gets when none are typed ("Dividend Akmyrat", "Capital
        // injection", in English whatever the reader's language) only repeat its type and
        // shareholder, so they are left out.
        const std::string notes = st.text(7) == st.text(9) ? std::string() : st.text(7);
        // The amount keeps the sign it is stored with; "sign" tells the page which way the money
        // moved, -1 for a dividend and 1 for an injection.
        json t = {{"kind", st.text(0)},        {"is_dividend", dividend},
                  {"is_injection", !dividend}, {"sign", dividend ? -1 : 1},
                  {"id", st.i64(1)},           {"doc_no", st.text(2)},
                  {"date", st.text(3)},        {"account", st.text(5)},
                  {"method", st.text(6)},      {"notes", notes},
                  {"who", st.text(8)}};
        put(t, "amount_tmt", st.f64(4));
        out.push_back(std::move(t));
    }
    return out;
}

}  // namespace

// The page reads everything in one read transaction, so the figures agree with each other.
json shareholders_view(storage::Db& c) {
    storage::ReadTx read(c);
    const std::string today = storage::shop_today(c).iso();
    const GlBalance g = gl_balance_sheet(c, today);
    // Capital in the base currency at the rate the ledger holds it, so the partners' capital
    // adds up to 3000; today's rate before any capital is posted.
    const double blended =
        std::fabs(g.capital_usd) > 1e-9 ? g.capital_tmt / g.capital_usd : gl_day(c, today).rate();
    // A loss in opening_loss_tmt is already negative, so it is added, not subtracted: income of
    // 500 with -200 there gives 300 to share out.
    const double re_all = g.net_income_tmt + g.opening_loss_tmt;
    const double re_all_usd = g.net_income_usd + g.opening_loss_usd;

    // Totals per shareholder code over posted dividends, with no date bound. A payment without a
    // shareholder code forms a NULL group, which is skipped because it belongs to no row.
    std::map<std::string, double> dividends;
    {
        auto st = c.prepare(
            "SELECT shareholder_code, SUM(amount_tmt) FROM payment WHERE kind = 'dividend' "
            "AND status = 'posted' GROUP BY shareholder_code");
        while (st.step())
            if (!st.is_null(0)) dividends[st.text(0)] = st.f64(1);
    }
    json rows = json::array(), split = json::array();
    double total_pct = 0;
    for (const auto& s : list_shareholders(c)) {
        // share_pct is a fraction: 0.25 is shown as 25 and takes a quarter of the retained
        // earnings.
        json r = {{"code", s.code}, {"name", s.name}, {"share_pct", s.share_pct}};
        r["share_pct_fmt"] = util::two_decimals(s.share_pct * 100);
        // With ledger capital of 10500 tmt against 3000 usd the rate is 3.5, so a partner who put
        // in 1000 shows 3500.
        const double cap_tmt = s.capital_invested * blended;
        const double re_tmt = s.share_pct * re_all, re_usd = s.share_pct * re_all_usd;
        put(r, "capital_usd", s.capital_invested);
        put(r, "capital_tmt", cap_tmt);
        put(r, "share_of_re_tmt", re_tmt);
        put(r, "share_of_re_usd", re_usd);
        // Dividends paid are shown beside the equity and do not enter its sum below, which is
        // capital plus the share of retained earnings. The count() check keeps the lookup from
        // adding empty entries to the map.
        put(r, "div_paid_tmt", dividends.count(s.code) ? dividends[s.code] : 0.0);
        put(r, "equity_tmt", cap_tmt + re_tmt);
        put(r, "equity_usd", s.capital_invested + re_usd);
        rows.push_back(std::move(r));
        // holds_capital uses half a cent as its threshold, so a floating-point remainder does not
        // count as capital.
        split.push_back({{"code", s.code},
                         {"name", s.name},
                         {"pct", util::fmt_exact(s.share_pct * 100)},
                         {"holds_capital", std::fabs(s.capital_invested) > 0.005}});
        total_pct += s.share_pct * 100;
    }
    const json accounts = account_picker(c);
    const auto cur = currency_config(c);
    // cur_secondary falls back to the primary code when no second currency is set, so the key
    // always holds a string; has_secondary tells the two cases apart.
    json data = {{"rows", rows},
                 {"has_rows", !rows.empty()},
                 {"accounts", accounts},
                 {"equity_txns", equity_txns(c)},
                 {"split_rows", split},
                 {"split_total_pct", util::two_decimals(total_pct)},
                 {"today", today},
                 {"blended_rate", blended},
                 {"cur_primary", cur.primary},
                 {"has_secondary", cur.secondary.has_value()},
                 {"cur_secondary", cur.secondary.value_or(cur.primary)}};
    // Has to follow the construction of data, since it looks at the list already stored there
    // instead of running the query again.
    data["has_txns"] = !data["equity_txns"].empty();
    // The forms as they first show; a refused one comes back as typed instead.
    data["inject_accounts"] = accounts;
    data["dividend_accounts"] = accounts;
    // Amounts start as empty strings, not zero, so the fields show blank; the date starts at the
    // same day the balance sheet was taken.
    data["inject"] = {{"amount", ""}, {"doc_date", today}, {"notes", ""}, {"is_base", false}};
    data["dividend"] = {{"amount_tmt", ""}, {"doc_date", today}, {"notes", ""}};
    // re_tmt and re_usd carry net income alone, while the total_re_combined pair adds the opening
    // part and is the figure the rows are shares of.
    data.update(money_pair("re_tmt", g.net_income_tmt));
    data.update(money_pair("re_usd", g.net_income_usd));
    data.update(money_pair("total_re_combined", re_all));
    data.update(money_pair("total_re_combined_usd", re_all_usd));
    return data;
}

}  // namespace qm::money
