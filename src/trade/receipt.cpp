/*
 * Collects what one sale's receipt shows into a single JSON object, through a series of SELECTs on
 * one connection. The sale's lines are read first and then amended in place with the cashier's
 * notes, the modifiers and a refunded flag, so those steps must follow the line query. The payment
 * loop gathers the cash taken and the accounts used, from which the change and the refund account
 * are derived. The correction flags come last, from the viewer's role, the sale's status and the
 * open cash session.
 */
#include "trade/receipt.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>

#include "money/party_ledger.h"
#include "storage/settings.h"
#include "trade/parties.h"
#include "trade/sales.h"
#include "util/dates.h"
#include "util/errors.h"
#include "util/money.h"
#include "util/numbers.h"

namespace qm::trade {

using nlohmann::json;

namespace {

// Keeps a missing name apart from an empty one: no value gives null, an empty string stays a
// string.
json opt(const std::optional<std::string>& v) {
    return v ? json(*v) : json(nullptr);
}

// The translation key of a tender's method, so the receipt never prints a stored code.
std::string method_key(const std::string& method) {
    // A method that matches none of the branches gets the credit key, so a newly added method
    // needs its own branch here to be named as itself.
    if (method == "cash") return "till.cash";
    if (method == "card") return "till.card";
    if (method == "bank") return "lbl.bank";
    if (method == "tip") return "till.tip";
    return "receipt.on_credit";
}

// The wall-clock time of a stored UTC stamp in the shop's zone, to the minute.
std::string shop_time(storage::Db& c, int64_t sale_id) {
    // strftime('%s') reads the stamp as UTC and yields seconds since the epoch, which
    // local_datetime then shifts to the shop's zone. Without a value the function returns an empty
    // string.
    const auto epoch = c.scalar_i64(
        "SELECT CAST(strftime('%s', created_at) AS INTEGER) FROM sale WHERE id = ?", sale_id);
    if (!epoch) return {};
    std::string at = util::local_datetime(storage::shop_zone(c),
                                          std::chrono::sys_seconds{std::chrono::seconds{*epoch}});
    // From YYYY-MM-DDThh:mm:ss it keeps characters 0 to 9 and 11 to 15, giving YYYY-MM-DD hh:mm.
    // The length test covers the last character taken, 15; a shorter text is returned unchanged.
    if (at.size() >= 16) at = at.substr(0, 10) + " " + at.substr(11, 5);
    return at;
}

}  // namespace

json receipt_view(storage::Db& c, int64_t sale_id, std::string_view role, std::string_view lang) {
    auto s = find_sale(c, sale_id);
    if (!s) throw HttpError(404, "Sale not found");
    // The has_ flags compare with kShownAsZero instead of 0, so a rounding remainder does not call
    // for a row. With total 100 and paid 60, unpaid is 40 and has_unpaid is true; an overpaid sale
    // has a negative remainder and gives false.
    json sale = {{"id", s->id},
                 {"doc_no", s->doc_no},
                 {"doc_date", s->doc_date},
                 {"status", s->status},
                 {"is_reversed", s->status == "reversed"},
                 {"notes", s->notes},
                 {"customer_id", s->customer_id ? json(*s->customer_id) : json(nullptr)},
                 {"subtotal_tmt", s->subtotal_tmt},
                 {"discount_tmt", s->discount_tmt},
                 {"total_tmt", s->total_tmt},
                 {"total_usd", s->total_usd},
                 {"paid_tmt", s->paid_tmt},
                 {"tip_tmt", s->tip_tmt},
                 {"subtotal_fmt", util::fmt_money(s->subtotal_tmt)},
                 {"discount_fmt", util::fmt_money(s->discount_tmt)},
                 {"has_discount", s->discount_tmt > util::kShownAsZero},
                 {"total_fmt", util::fmt_money(s->total_tmt)},
                 {"unpaid_fmt", util::fmt_money(s->total_tmt - s->paid_tmt)},
                 {"has_unpaid", s->total_tmt - s->paid_tmt > util::kShownAsZero}};
    bool walk_in = false;
    {
        // The LEFT JOINs keep the sale's row when it has no customer or cashier, and the names
        // then become null. The result of step() needs no test because find_sale has already found
        // this sale.
        auto st = c.prepare(
            "SELECT p.name, p.code, u.full_name FROM sale s LEFT JOIN party p "
            "ON p.id = s.customer_id LEFT JOIN app_user u ON u.id = s.cashier_id WHERE s.id = ?");
        st.bind(1, sale_id);
        st.step();
        sale["customer_name"] = opt(st.opt_text(0));
        sale["customer_code"] = opt(st.opt_text(1));
        sale["cashier_name"] = opt(st.opt_text(2));
        walk_in = st.opt_text(1).value_or("") == kWalkInCode;
    }
    json lines = json::array();
    {
        // The name falls back from the translation to the item's own name to an empty text. The
        // order by l.id is relied on further down, where notes are matched to lines by position. A
        // second translation row for the same item and language would repeat a line and upset that
        // match.
        auto st = c.prepare(
            "SELECT l.id, l.item_id, COALESCE(i.code, ''), "
            "COALESCE(t.name, i.name, ''), "
            "COALESCE(i.uom, ''), l.qty, l.unit_price_tmt, l.discount_tmt, l.line_total_tmt "
            "FROM sale_line l LEFT JOIN item i ON i.id = l.item_id "
            "LEFT JOIN menu_item_translation t ON t.item_id = l.item_id AND t.lang = ? "
            "WHERE l.sale_id = ? ORDER BY l.id");
        // The language is bound first because its placeholder stands in the JOIN, ahead of the
        // sale id in the WHERE.
        st.bind_all(std::string(lang), sale_id);
        // notes and mods get their empty values here so that each line carries both keys, whether
        // or not the later steps fill them.
        while (st.step())
            lines.push_back({{"id", st.i64(0)},
                             {"item_id", st.i64(1)},
                             {"item_code", st.text(2)},
                             {"item_name", st.text(3)},
                             {"uom", st.text(4)},
                             {"qty", st.f64(5)},
                             {"qty_text", util::fmt_qty(st.f64(5))},
                             {"unit_price_tmt", st.f64(6)},
                             {"unit_price_fmt", util::fmt_money(st.f64(6))},
                             {"discount_tmt", st.f64(7)},
                             {"line_total_tmt", st.f64(8)},
                             {"line_total_fmt", util::fmt_money(st.f64(8))},
                             {"notes", nullptr},
                             {"mods", json::array()}});
    }
    // A till sale: its check's table and the cashier's notes of each line. The sale's lines
    // are the check's live lines in order; when their number differs (the check changed
    // after its sale was posted) no note is put on a line it may not belong to.
    json table = nullptr;
    {
        // If several checks point to the same sale, the one with the lowest id is used. A sale
        // without a check keeps a null table and gets no takeaway key at all, so readers must
        // allow for its absence.
        auto st = c.prepare(
            "SELECT id, table_label, order_type FROM menu_check WHERE closed_sale_id = ? "
            "ORDER BY id LIMIT 1");
        st.bind(1, sale_id);
        if (st.step()) {
            const int64_t check_id = st.i64(0);
            if (const auto label = st.opt_text(1); label && !label->empty()) table = *label;
            sale["takeaway"] = st.text(2) == "takeaway";
            std::vector<std::optional<std::string>> notes;
            auto n = c.prepare(
                "SELECT notes FROM check_line WHERE check_id = ? AND COALESCE(voided, 0) = 0 "
                "ORDER BY id");
            n.bind(1, check_id);
            // Null notes are stored too, to keep positions aligned. Notes of null, "no ice", null
            // against three sale lines put the text on the second line; against two sale lines
            // nothing is assigned.
            while (n.step())
                notes.push_back(n.opt_text(0));
            if (notes.size() == lines.size())
                for (size_t i = 0; i < notes.size(); ++i)
                    if (notes[i] && !notes[i]->empty()) lines[i]["notes"] = *notes[i];
        }
    }
    sale["table_label"] = table;
    sale["created_local"] = shop_time(c, sale_id);
    json mods_by_line = json::object();
    {
        auto st = c.prepare(
            "SELECT m.sale_line_id, m.label_snapshot, m.price_delta_tmt FROM sale_line_modifier m "
            "JOIN sale_line l ON l.id = m.sale_line_id WHERE l.sale_id = ? ORDER BY m.id");
        st.bind(1, sale_id);
        while (st.step()) {
            json m = {{"sale_line_id", st.i64(0)},
                      {"label_snapshot", st.text(1)},
                      {"price_delta_tmt", st.f64(2)}};
            // Object keys must be strings, hence to_string. The first access to a new key creates
            // a null, which push_back turns into an array. The same modifier is also added to its
            // line below, so it is available in both places.
            mods_by_line[std::to_string(st.i64(0))].push_back(m);
            for (auto& l : lines)
                if (l["id"] == st.i64(0)) l["mods"].push_back(m);
        }
    }
    json payments = json::array();
    double cash_tendered = 0;
    std::set<int64_t> accounts;
    {
        auto st = c.prepare(
            "SELECT p.id, p.method, p.amount_tmt, p.account_id, COALESCE(a.name, ''), "
            "COALESCE(a.kind, '') FROM sale_payment p LEFT JOIN account a ON a.id = p.account_id "
            "WHERE p.sale_id = ? ORDER BY p.id");
        st.bind(1, sale_id);
        while (st.step()) {
            payments.push_back({{"id", st.i64(0)},
                                {"method", st.text(1)},
                                {"is_tip", st.text(1) == "tip"},
                                {"amount_tmt", st.f64(2)},
                                {"amount_fmt", util::fmt_money(st.f64(2))},
                                {"method_key", method_key(st.text(1))},
                                {"account_name", st.text(4)}});
            // Cash is recognised by the kind of the account, not by the payment method, so a tip
            // paid into a cash account counts here as well.
            if (st.text(5) == "cash") cash_tendered += st.f64(2);
            // Tips and payments without an account are left out, so they do not affect the choice
            // of refund account.
            if (st.text(1) != "tip" && !st.is_null(3)) accounts.insert(st.i64(3));
        }
    }
    std::optional<std::string> refund_account;
    // The set holds distinct accounts, so two payments into the same one still count as one. With
    // none or several there is no single account to name, and the result is null.
    if (accounts.size() == 1)
        refund_account = c.scalar_text("SELECT name FROM account WHERE id = ?", *accounts.begin());
    json refunded = json::array();
    {
        // DISTINCT lists a line once even when it came back in several returns. The quantity is
        // not looked at, so a partly returned line is listed too; returns that are not posted do
        // not count.
        auto st = c.prepare(
            "SELECT DISTINCT r.sale_line_id FROM sales_return_line r "
            "JOIN sales_return h ON h.id = r.return_id JOIN sale_line l ON l.id = r.sale_line_id "
            "WHERE h.status = 'posted' AND l.sale_id = ? ORDER BY r.sale_line_id");
        st.bind(1, sale_id);
        while (st.step())
            refunded.push_back(st.i64(0));
    }
    // With 100 received, 80 paid in cash and a 5 tip into a cash account, 85 was tendered and the
    // change is 15.
    const double change = s->cash_received_tmt - cash_tendered;
    const double balance = s->customer_id ? money::customer_balance(c, *s->customer_id) : 0.0;
    const bool manager = role == "admin" || role == "manager";
    const auto open_session = open_cash_session_id(c);
    const bool correctable = manager && s->status == "posted" && open_session.has_value();
    // Separates the two corrections. For a posted sale of session 7 seen by a manager, open
    // session 7 allows a void, open session 8 a refund, and no open session neither. Testing
    // open_session first keeps two absent sessions from counting as the same one.
    const bool same_session = open_session && s->cash_session_id == open_session;
    // Must be an object even without settings, because the value() calls below throw on null.
    json shop = json::object();
    for (const auto& [k, v] : storage::all_settings(c))
        shop[k] = v;
    std::string paper = shop.value("receipt_paper", "");
    // The match is on the exact text: "58" is kept, while "58mm" or an empty setting becomes the
    // first entry of kReceiptPapers.
    if (std::find(std::begin(kReceiptPapers), std::end(kReceiptPapers), paper) ==
        std::end(kReceiptPapers))
        paper = std::string(kReceiptPapers[0]);
    // Sets the flag on each line, false included, by comparing its id with the refunded ids.
    for (auto& l : lines) {
        bool done = false;
        for (const auto& r : refunded)
            done = done || r == l["id"];
        l["refunded"] = done;
    }
    // show_balance uses the absolute value, so a balance of either sign is shown, except for the
    // walk-in customer. A sale without a customer has balance 0 and shows none.
    return {{"sale", sale},
            {"lines", lines},
            {"mods_by_line", mods_by_line},
            {"payments", payments},
            {"shop", shop},
            {"cash_received", s->cash_received_tmt},
            {"cash_received_fmt", util::fmt_money(s->cash_received_tmt)},
            {"has_cash_received", s->cash_received_tmt > util::kShownAsZero},
            {"change_given", change},
            {"change_fmt", util::fmt_money(change)},
            {"customer_balance_tmt", balance},
            {"customer_balance_fmt", util::fmt_money(balance)},
            {"show_balance", !walk_in && std::fabs(balance) > util::kShownAsZero},
            {"can_void", correctable && same_session},
            {"can_refund", correctable && !same_session},
            {"refund_account_name", opt(refund_account)},
            {"refunded_line_ids", refunded},
            {"paper", paper},
            {"auto_print", storage::is_on(shop.value("receipt_auto_print", ""))}};
}

}  // namespace qm::trade
