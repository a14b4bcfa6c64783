/*
 * Serves the contacts import: the empty form, the template, the upload and the confirmation. An
 * upload is read and checked, and its plan goes into the preview together with a token issued for
 * that plan text. The confirmation receives both back, claims the token and creates the parties.
 * Each handler checks the role before anything else, and the pages share one template, given
 * either a null result or one whose `mode` is errors, preview or done.
 */
#include "imports/contacts_routes.h"

#include <cmath>
#include <iostream>
#include <nlohmann/json.hpp>

#include "access/roles.h"
#include "access/signin.h"
#include "app/app.h"
#include "imports/contacts.h"
#include "imports/import_page.h"
#include "imports/templates.h"
#include "imports/tokens.h"
#include "reports/workbooks.h"
#include "util/errors.h"
#include "util/money.h"
#include "util/numbers.h"
#include "util/text.h"
#include "util/xlsx.h"

namespace qm::imports {

using nlohmann::json;

namespace {

// The upload issues its token under this kind and the confirmation claims it under the same one,
// so the two calls must agree.
constexpr const char* kKind = "contacts";

void show(app::Ctx& ctx, json result, int status = 200) {
    ctx.page("contacts_import.html",
             {{"title", ctx.t("cimp.title")}, {"result", std::move(result)}}, status);
}

json errors_result(std::vector<std::string> errors) {
    return {{"mode", "errors"}, {"errors", std::move(errors)}, {"is_errors", true}};
}

void page(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    show(ctx, nullptr);
}

void template_download(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    std::string bytes = contacts_template(ctx.lang, translator(ctx));
    ctx.res.set_header("Content-Disposition",
                       reports::attachment_disposition("Quillmar_Contacts_template.xlsx"));
    // The content depends on the user's language but the path does not, so a stored copy could
    // come back in the wrong language.
    ctx.res.set_header("Cache-Control", "no-store");
    ctx.res.set_content(std::move(bytes), util::xlsx::kMediaType);
}

void upload(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    auto& c = ctx.db();
    const Tr t = translator(ctx);
    const http::UploadedFile* up = ctx.form.file("file");
    if (!up || up->content.empty()) return show(ctx, errors_result({t("imp.no_file", {})}), 400);
    auto read = read_workbook(up->content, kMaxImportRows + 1);
    if (auto* e = std::get_if<ReadError>(&read)) {
        // The reader's detail goes to the log only; the page gets a translated reason.
        std::cout << "[import refused] contacts: " << e->detail << "\n" << std::flush;
        return show(ctx, errors_result({read_error_text(*e, t)}), 400);
    }
    ContactsCheck check = check_contacts(c, std::get<Workbook>(read), t);
    if (!check.fatal.empty()) return show(ctx, errors_result(std::move(check.fatal)), 400);
    const std::string token = issue_token(c, kKind, check.plan_json, ctx.user_id());
    // A separate copy for display: the fields added below never reach `check.plan_json`, the text
    // the token was issued for and the page carries.
    json plan = json::parse(check.plan_json);
    for (auto& row : plan["rows"]) {
        row["is_new"] = row["existing_id"].is_null();
        // Type "C" asks for the text `cimp.type_c`.
        row["type_text"] =
            ctx.t("cimp.type_" + util::to_lower_ascii(row["type"].get<std::string>()));
        // Shown without its sign, as the confirmation stores it: -250 is formatted as 250.
        row["balance_text"] = util::fmt_money(std::fabs(row["balance"].get<double>()));
    }
    show(ctx, {{"mode", "preview"},
               {"is_preview", true},
               {"plan", std::move(plan)},
               {"plan_json", check.plan_json},
               {"errors", check.notes},
               {"has_errors", !check.notes.empty()},
               {"summary", ctx.t("cimp.summary", {{"new_n", std::to_string(check.new_n)},
                                                  {"exist_n", std::to_string(check.exist_n)}})},
               {"new_n", check.new_n},
               {"exist_n", check.exist_n},
               {"token", token}});
}

void confirm(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    auto& c = ctx.db();
    const Tr t = translator(ctx);
    const std::string plan_json = ctx.form.get_or("plan_json", "");
    const std::string token = ctx.form.get_or("token", "");
    ContactsDone done;
    try {
        // Claim and import share one transaction: a refused row or an unsound ledger throws before
        // the commit, so the token is not spent without the parties being created.
        storage::WriteTx tx(c);
        if (auto fault = claim_token_in_tx(c, kKind, token, plan_json))
            throw HttpError(409, token_fault_text(*fault, "cimp", t));
        done = confirm_contacts_in_tx(c, ctx.user_id(), plan_json, t);
        tx.commit();
    } catch (const HttpError& e) {
        // A 409, such as a token fault, keeps its status; other refusals are shown as 400.
        return show(ctx, errors_result({e.detail()}), e.status() == 409 ? 409 : 400);
    } catch (const std::exception& e) {
        // The exception text stays in the log; the page gets the `imp.failed` text.
        std::cout << "[import failed] contacts: " << e.what() << "\n" << std::flush;
        return show(ctx, errors_result({t("imp.failed", {})}), 400);
    }
    show(ctx, {{"mode", "done"},
               {"is_done", true},
               {"created", done.created},
               {"with_bal", done.with_bal},
               {"message", ctx.t("cimp.done_msg", {{"created", std::to_string(done.created)},
                                                   {"with_bal", std::to_string(done.with_bal)}})}});
}

}  // namespace

void register_contacts_routes(app::App& app) {
    using http::FieldSpec;
    // The lists after the tag are form, JSON and query fields, and the closing `true` marks a
    // page; the template route leaves it off because it answers with a file.
    app.route({"GET", "/contacts/import", "Contacts import", "imports", {}, {}, {}, true}, page);
    app.route({"GET", "/contacts/import/template.xlsx",
               "The contacts template in the user's language", "imports"},
              template_download);
    app.route({"POST",
               "/contacts/import/upload",
               "Check a contacts workbook and preview it",
               "imports",
               {FieldSpec{"file", "file", true}},
               {},
               {},
               true},
              upload);
    // `token` is not marked required; when it is absent, confirm passes an empty string to
    // claim_token_in_tx, which decides the answer.
    app.route({"POST",
               "/contacts/import/confirm",
               "Import a previewed contacts plan",
               "imports",
               {FieldSpec{"plan_json", "string", true}, FieldSpec{"token"}},
               {},
               {},
               true},
              confirm);
}

}  // namespace qm::imports
