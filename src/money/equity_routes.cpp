// The shareholder page and its forms: the ownership split, capital injections and their
// reversal, dividends. Parse the form, call the domain in one write transaction with its
// audit row, answer with a redirect and a flash; a person at the page whose form was
// refused gets the page back with what was typed and the reason beside that form.
#include "money/equity_routes.h"

#include <nlohmann/json.hpp>

#include "access/signin.h"
#include "app/app.h"
#include "http/form.h"
#include "money/accounts.h"
#include "money/equity.h"
#include "money/equity_view.h"
#include "util/errors.h"
#include "util/strict.h"
#include "util/text.h"

namespace qm::money {

using nlohmann::json;

namespace {

// Serves the shareholder page and turns its posted forms into equity.h calls. Each of the three
// form handlers checks the role, then hands change_or_refuse two closures: one reads the fields,
// runs the write, sets the flash and redirects; the other puts the typed text back into the page's
// data. The second runs when the first throws an HttpError of status 400, 404 or 422 and the
// request wants a page. Reversal has no fields to give back, so it calls the domain directly and
// its refusals pass straight up.
constexpr const char* kPage = "/shareholders";

// Used for the plain page and for a form sent back after a refusal, so both start from the same
// stored figures. A user without a role counts as not an admin.
json page_data(app::Ctx& ctx, const json& user) {
    json data = shareholders_view(ctx.db());
    data["title"] = ctx.t("sh.title");
    data["is_admin"] = user.value("role", std::string()) == "admin";
    return data;
}

void shareholders_page(app::Ctx& ctx) {
    const json& user = access::require_role(ctx, access::kRoleShareholder);
    ctx.page("shareholders.html", page_data(ctx, user));
}

// Marks the typed account in a copy of the picker (the forms share one list).
json accounts_with(const json& accounts, const std::string& typed) {
    json out = accounts;
    // With nothing typed the copy keeps the picker as the view built it; otherwise each account's
    // flag is set anew, so an earlier mark is cleared.
    if (typed.empty()) return out;
    for (auto& a : out)
        a["selected"] = std::to_string(a["id"].get<int64_t>()) == util::trim(typed);
    return out;
}

// Runs one form's change; a refusal of what was typed comes back to a person at the page
// as the page with that form as typed (`typed` fills it in), a script gets the refusal.
template <typename Change, typename Typed>
void change_or_refuse(app::Ctx& ctx, const json& user, const char* form, Change&& change,
                      Typed&& typed) {
    try {
        change();
    } catch (const HttpError& e) {
        // Other statuses, such as the 403 of a role check, are not about what was typed and pass
        // on unchanged, as do exceptions that are not an HttpError.
        const bool typing = e.status() == 400 || e.status() == 404 || e.status() == 422;
        if (!typing || !ctx.wants_page()) throw;
        // Built after the failed change, so figures and pickers are read from the database again
        // and only what `typed` sets comes from the request.
        json data = page_data(ctx, user);
        // The prefix keeps the forms apart: "inject" gives inject_error, "split" gives
        // split_error.
        data[std::string(form) + "_error"] = e.detail();
        typed(data);
        // The answer is to a POST at another path, such as /dividends/save, so the template needs
        // the page's own address to put back in the address bar.
        data["page_url"] = kPage;
        return ctx.page("shareholders.html", std::move(data), e.status());
    }
}

// A typed amount of a required field: blank is the Part's "Amount must be positive".
double amount_field(app::Ctx& ctx, const char* name) {
    const std::string raw = util::trim(ctx.optional(name));
    if (raw.empty()) throw HttpError(400, "Amount must be positive");
    // The field's name is part of the message: 1e400 typed in `amount` is refused with "amount
    // must be a number".
    return parse_amount_field(name, raw);
}

// An id that does not parse gets the same text the domain gives for an account it cannot find, so
// the person sees one message for both.
int64_t account_field(app::Ctx& ctx) {
    auto id = util::parse_positive_id(ctx.optional("account_id"));
    if (!id) throw HttpError(400, "Account not found");
    return *id;
}

void save_dividend(app::Ctx& ctx) {
    const json& user = access::require_role(ctx, access::kRoleAdmin);
    change_or_refuse(
        ctx, user, "dividend",
        [&] {
            // The fields are read inside the closure so that a bad account or amount also comes
            // back as the filled-in form. The account is read first, so when both are bad it is
            // the one reported.
            NewDividend in;
            in.shareholder_code = ctx.optional("shareholder_code");
            in.account_id = account_field(ctx);
            in.amount_tmt = amount_field(ctx, "amount_tmt");
            in.doc_date = ctx.optional("doc_date");
            in.method = ctx.optional("method", "cash");
            in.notes = ctx.optional("notes");
            pay_dividend_tx(ctx.db(), ctx.user_id(), in);
            ctx.flash(ctx.t("flash.dividend_saved"));
            ctx.redirect(kPage);
        },
        [&](json& data) {
            // Stored codes are upper-case, so the typed one is brought to the same form first: "be
            // " still selects BE.
            const std::string code =
                util::to_upper_ascii(util::trim(ctx.optional("shareholder_code")));
            for (auto& r : data["rows"])
                r["div_selected"] = r["code"] == code;
            // The marked copy goes under its own key, so the injection form's picker on the same
            // page does not take over the dividend's account.
            data["dividend_accounts"] = accounts_with(data["accounts"], ctx.optional("account_id"));
            const std::string method = ctx.optional("method", "cash");
            data["dividend"] = {{"amount_tmt", ctx.optional("amount_tmt")},
                                {"doc_date", ctx.optional("doc_date")},
                                {"notes", ctx.optional("notes")},
                                {"is_bank", method == "bank"},
                                {"is_card", method == "card"}};
        });
}

void save_split(app::Ctx& ctx) {
    const json& user = access::require_role(ctx, access::kRoleAdmin);
    // Kept as raw text and shared by both closures, so a refused split shows "39,99" as typed and
    // not the fraction it was read as.
    SplitForm in{ctx.form.get_all("code"), ctx.form.get_all("name"), ctx.form.get_all("share_pct")};
    change_or_refuse(
        ctx, user, "split",
        [&] {
            save_split_tx(ctx.db(), ctx.user_id(), in);
            ctx.flash(ctx.t("set.saved"));
            ctx.redirect(kPage);
        },
        [&](json& data) {
            // Rows follow the list of codes; where the names or percentages are fewer, the missing
            // ones become blank instead of being read past the end.
            json rows = json::array();
            for (size_t i = 0; i < in.code.size(); ++i)
                rows.push_back({{"code", in.code[i]},
                                {"name", i < in.name.size() ? in.name[i] : ""},
                                {"pct", i < in.share_pct.size() ? in.share_pct[i] : ""}});
            data["split_rows"] = rows;
            data["split_typed"] = true;
        });
}

void save_capital(app::Ctx& ctx) {
    const json& user = access::require_role(ctx, access::kRoleAdmin);
    change_or_refuse(
        ctx, user, "inject",
        [&] {
            NewInjection in;
            in.account_id = account_field(ctx);
            in.amount = amount_field(ctx, "amount");
            in.currency = ctx.optional("currency", "USD");
            in.doc_date = ctx.optional("doc_date");
            in.notes = ctx.optional("notes");
            inject_capital_tx(ctx.db(), ctx.user_id(), in);
            ctx.flash(ctx.t("flash.capital_saved"));
            ctx.redirect(kPage);
        },
        [&](json& data) {
            data["inject_accounts"] = accounts_with(data["accounts"], ctx.optional("account_id"));
            // Any currency but TMT, blank included, leaves is_base false, in line with the USD
            // default used when saving.
            data["inject"] = {
                {"amount", ctx.optional("amount")},
                {"doc_date", ctx.optional("doc_date")},
                {"notes", ctx.optional("notes")},
                {"is_base", util::to_upper_ascii(util::trim(ctx.optional("currency"))) == "TMT"}};
        });
}

void reverse_capital(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleAdmin);
    // With no form to refill, a refusal is not turned into a page here: reversing the same
    // movement a second time answers with the 404 itself.
    reverse_capital_tx(ctx.db(), ctx.user_id(), ctx.path_int("cm_id"));
    ctx.flash(ctx.t("set.saved"));
    ctx.redirect(kPage);
}

}  // namespace

void register_equity_routes(app::App& app) {
    using http::FieldSpec;
    app.route(
        {"GET", "/shareholders", "Shareholders, capital and dividends", "money", {}, {}, {}, true},
        shareholders_page);
    http::RouteDef dividend{
        "POST",
        "/dividends/save",
        "Pay a dividend to a shareholder",
        "money",
        {FieldSpec{"shareholder_code", "string", true}, FieldSpec{"account_id", "integer", true},
         FieldSpec{"amount_tmt", "string", true, "", "above 0"},
         FieldSpec{"doc_date", "string", false, "", "YYYY-MM-DD; today when empty"},
         FieldSpec{"method", "string", false, "cash", "cash, bank, card, credit"},
         FieldSpec{"notes"}}};
    // Set on the three routes that create or remove a money movement; the split route leaves it
    // unset, since a change of shares posts nothing.
    dividend.document = true;
    app.route(dividend, save_dividend);
    http::RouteDef split{"POST",
                         "/shareholders/split",
                         "Replace the ownership split (shares total 100%)",
                         "money",
                         {FieldSpec{"code", "string", false, "", "repeated, by position"},
                          FieldSpec{"name", "string", false, "", "repeated, by position"},
                          FieldSpec{"share_pct", "string", false, "", "repeated; percent"}}};
    app.route(split, save_split);
    http::RouteDef capital{
        "POST",
        "/capital/save",
        "Record a capital injection split across the shareholders",
        "money",
        {FieldSpec{"account_id", "integer", true},
         FieldSpec{"amount", "string", true, "", "above 0"},
         FieldSpec{"currency", "string", false, "USD", "USD (secondary) or TMT (base)"},
         FieldSpec{"doc_date", "string", false, "", "YYYY-MM-DD; today when empty"},
         FieldSpec{"notes"}}};
    capital.document = true;
    app.route(capital, save_capital);
    // The name in braces is the one reverse_capital asks path_int for, so the two must change
    // together.
    http::RouteDef reverse{"POST", "/capital/{cm_id:int}/reverse",
                           "Reverse a capital injection exactly as it was split", "money"};
    reverse.document = true;
    app.route(reverse, reverse_capital);
}

}  // namespace qm::money
