/*
 * Turns the chart, the money accounts, the typed form and the posted entries into the one JSON
 * object the journal page is drawn from. The chart and account lists are read once and serve every
 * form line, the blank line and the plain picker lists alike. A form line marks its own selections
 * by comparing typed text with those lists, so input that matches nothing simply comes back
 * unselected. Entry amounts are formatted here, while typed amounts are returned as typed.
 */
#include "money/journal_view.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "money/accounts.h"
#include "money/ledger.h"
#include "storage/settings.h"
#include "util/money.h"
#include "util/text.h"

namespace qm::money {

using nlohmann::json;

namespace {

// The comparison is strict, so an amount equal to the threshold is blank too. On an entry line
// this leaves the unused side of the debit and credit pair empty instead of showing a zero.
std::string amount_or_blank(double v) {
    return v > util::kShownAsZero ? util::fmt_money(v) : "";
}

// One line of the form: every allowed account and every money account, the typed ones
// chosen. The money-account picker shows only on a 1000 or 1100 line.
json form_line(const std::vector<JournalCoa>& coas, const std::vector<AccountRow>& accounts,
               const CoaLabel& label, const JournalTyped::Line& typed) {
    // Trimming serves the matching only: the typed debit and credit go back unchanged further
    // down.
    const std::string code = util::trim(typed.coa_code);
    const std::string account = util::trim(typed.account_id);
    bool money = false;
    json k = json::array();
    for (const auto& a : coas) {
        const bool chosen = a.code == code;
        // The flag can only come from the chosen account, so an empty or unknown code leaves it
        // false and the money-account picker hidden.
        money |= chosen && a.money;
        k.push_back({{"code", a.code},
                     {"name", label(a.code, a.name)},
                     {"money", a.money},
                     {"selected", chosen}});
    }
    json m = json::array();
    // Ids are compared as text, so nothing typed has to parse as a number: "7" selects account 7,
    // while "007", "abc" or an empty field selects none.
    for (const auto& a : accounts)
        m.push_back({{"id", a.id},
                     {"code", a.code},
                     {"name", a.name},
                     {"coa", account_coa(a.kind)},
                     {"selected", std::to_string(a.id) == account}});
    return {{"coas", std::move(k)},
            {"accounts", std::move(m)},
            {"is_money", money},
            {"debit", typed.debit},
            {"credit", typed.credit}};
}

}  // namespace

json journal_view(storage::Db& c, const JournalTyped* typed, const CoaLabel& label) {
    const auto coas = journal_coas(c);
    std::vector<AccountRow> accounts = accounts_for_picker(c);
    std::sort(accounts.begin(), accounts.end(),
              [](const AccountRow& a, const AccountRow& b) { return a.code < b.code; });

    JournalTyped blank;
    blank.doc_date = storage::shop_today(c).iso();
    blank.lines.resize(2);
    const JournalTyped& form = typed ? *typed : blank;
    json lines = json::array();
    for (const auto& l : form.lines)
        lines.push_back(form_line(coas, accounts, label, l));
    // A typed form may arrive without lines; it still gets one empty line to fill in. The blank
    // form already has two.
    if (lines.empty()) lines.push_back(form_line(coas, accounts, label, {}));

    json rows = json::array();
    for (const auto& e : list_journal(c)) {
        json ls = json::array();
        // Only the debits are summed: an entry of 100 debit against 60 and 40 credit shows a total
        // of 100.
        double debits = 0;
        for (const auto& l : e.lines) {
            debits += l.debit_tmt;
            ls.push_back({{"coa_code", l.coa_code},
                          {"coa_name", label(l.coa_code, l.coa_name)},
                          {"account_name", l.account_name},
                          {"debit_fmt", amount_or_blank(l.debit_tmt)},
                          {"credit_fmt", amount_or_blank(l.credit_tmt)}});
        }
        rows.push_back({{"id", e.id},
                        {"doc_no", e.doc_no},
                        {"doc_date", e.doc_date},
                        {"memo", e.memo},
                        {"is_posted", e.status == "posted"},
                        {"total_fmt", util::fmt_money(debits)},
                        {"lines", std::move(ls)}});
    }
    json coa_list = json::array();
    for (const auto& a : coas)
        coa_list.push_back({{"code", a.code}, {"name", label(a.code, a.name)}, {"money", a.money}});
    json account_list = json::array();
    for (const auto& a : accounts)
        account_list.push_back({{"id", a.id}, {"code", a.code}, {"name", a.name}});
    // Must be read before the return statement, which moves the rows away; a moved-from json is
    // empty, so asking there would give false.
    const bool has_rows = !rows.empty();
    return {{"rows", std::move(rows)},
            {"has_rows", has_rows},
            {"coas", std::move(coa_list)},
            {"accounts", std::move(account_list)},
            {"form",
             {{"doc_date", form.doc_date},
              {"memo", form.memo},
              {"lines", std::move(lines)},
              {"error", form.error}}},
            {"blank_line", form_line(coas, accounts, label, {})}};
}

}  // namespace qm::money
