// The journal page and its changes: parse the form (lists of lines aligned by position),
// run the domain in one write transaction with its audit row, answer with the page, or a
// redirect and a flash. A person whose entry is refused gets the page back as typed with
// the reason above the form; scripts get the refusal itself.
#include "money/journal_routes.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "access/signin.h"
#include "app/app.h"
#include "money/accounts.h"
#include "money/journal.h"
#include "money/journal_view.h"
#include "util/errors.h"
#include "util/strict.h"
#include "util/text.h"

namespace qm::money {

using nlohmann::json;

namespace {

constexpr const char* kPage = "/journal";

void render(app::Ctx& ctx, const json& user, const JournalTyped* typed, int status) {
    auto& c = ctx.db();
    json data = journal_view(c, typed, [&](const std::string& code, const std::string& name) {
        return ctx.app.tr().coa_name(code, name, ctx.lang);
    });
    data["title"] = ctx.t("jrn.title");
    data["is_admin"] = user.value("role", std::string()) == "admin";
    data["balanced_text"] = ctx.t("jrn.balanced");
    data["difference_text"] = ctx.t("jrn.difference");
    if (typed) data["page_url"] = kPage;
    ctx.page("journal.html", std::move(data), status);
}

// The form's lists, position by position: as many positions as the longest of the code,
// debit and credit lists, a missing entry counting as empty.
JournalTyped read_form(const app::Ctx& ctx) {
    JournalTyped t;
    t.doc_date = ctx.optional("doc_date");
    t.memo = ctx.required("memo");
    const auto codes = ctx.form.get_all("coa_code"), accounts = ctx.form.get_all("account_id"),
               debits = ctx.form.get_all("debit"), credits = ctx.form.get_all("credit");
    const size_t n = std::max({codes.size(), debits.size(), credits.size()});
    auto at = [](const std::vector<std::string>& v, size_t i) {
        return i < v.size() ? v[i] : std::string();
    };
    for (size_t i = 0; i < n; ++i)
        t.lines.push_back({at(codes, i), at(accounts, i), at(debits, i), at(credits, i)});
    return t;
}

// The typed form as the domain's input: positions without a code are dropped; amounts
// must be numbers (blank is 0) and a money account a whole number.
JournalInput parse_form(const JournalTyped& t) {
    JournalInput in{t.doc_date, t.memo, {}, std::nullopt};
    for (const auto& l : t.lines) {
        if (util::trim(l.coa_code).empty()) continue;
        JournalLineInput line{l.coa_code, parse_amount_field("debit", l.debit),
                              parse_amount_field("credit", l.credit), std::nullopt};
        if (!util::trim(l.account_id).empty()) {
            line.account_id = util::parse_int(l.account_id);
            if (!line.account_id) throw HttpError(400, "account_id must be a whole number");
        }
        in.lines.push_back(std::move(line));
    }
    return in;
}

void journal_page(app::Ctx& ctx) {
    const json& user = access::require_role(ctx, access::kRoleMgmt);
    render(ctx, user, nullptr, 200);
}

void journal_save(app::Ctx& ctx) {
    const json& user = access::require_role(ctx, access::kRoleAdmin);
    JournalTyped typed = read_form(ctx);
    auto& c = ctx.db();
    try {
        const JournalInput in = parse_form(typed);
        storage::document_tx(c, [&] { create_journal_tx(c, ctx.user_id(), in); });
    } catch (const HttpError& e) {
        if (!ctx.wants_page() || e.detail_is_json()) throw;
        typed.error = e.detail();
        return render(ctx, user, &typed, e.status());
    }
    ctx.flash(ctx.t("set.saved"));
    ctx.redirect(kPage);
}

void journal_void(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleAdmin);
    const int64_t id = ctx.path_int("jid");
    auto& c = ctx.db();
    storage::document_tx(c, [&] { delete_journal_in_tx(c, id, ctx.user_id()); });
    ctx.flash(ctx.t("set.saved"));
    ctx.redirect(kPage);
}

}  // namespace

void register_journal_routes(app::App& app) {
    using http::FieldSpec;
    app.route({"GET", "/journal", "Journal entries", "money", {}, {}, {}, true}, journal_page);
    http::RouteDef save{
        "POST",
        "/journal/save",
        "Post a journal entry",
        "money",
        {FieldSpec{"doc_date", "string", false, "", "YYYY-MM-DD; today"},
         FieldSpec{"memo", "string", true},
         FieldSpec{"coa_code", "string", false, "", "repeated: one per line"},
         FieldSpec{"account_id", "string", false, "",
                   "repeated, aligned with coa_code: the money account of a 1000 or 1100 line"},
         FieldSpec{"debit", "number", false, "", "repeated, aligned with coa_code"},
         FieldSpec{"credit", "number", false, "", "repeated, aligned with coa_code"}}};
    save.document = true;
    app.route(save, journal_save);
    http::RouteDef voids{"POST", "/journal/{jid:int}/void", "Void a journal entry", "money"};
    voids.document = true;
    app.route(voids, journal_void);
}

}  // namespace qm::money
