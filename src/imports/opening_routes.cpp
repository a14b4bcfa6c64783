/*
 * Serves the opening stock import as web pages: an empty form, a template to download, an upload
 * that previews and a confirmation that writes. The upload turns the workbook into a plan in JSON
 * and issues a token for that exact text; the page carries both, and the confirmation must bring
 * both back unchanged. Stock is written in the confirmation alone, in one transaction with the
 * claiming of the token. Failures caught along the way are shown on the same page as a list of
 * errors.
 */
#include "imports/opening_routes.h"

#include <iostream>
#include <nlohmann/json.hpp>

#include "access/roles.h"
#include "access/signin.h"
#include "app/app.h"
#include "imports/import_page.h"
#include "imports/opening_stock.h"
#include "imports/templates.h"
#include "imports/tokens.h"
#include "reports/workbooks.h"
#include "storage/settings.h"
#include "util/errors.h"
#include "util/money.h"
#include "util/numbers.h"
#include "util/text.h"
#include "util/xlsx.h"

namespace qm::imports {

using nlohmann::json;

namespace {

// The upload issues tokens under this kind and the confirmation claims them under it, so the two
// must use the same value.
constexpr const char* kKind = "opening";

// Renders the one page behind all the steps; the mode and flags inside result choose what it
// shows, and a null result leaves the bare form.
void show(app::Ctx& ctx, json result, int status = 200) {
    auto& c = ctx.db();
    json data = {{"title", ctx.t("oimp.title")},
                 {"today", storage::shop_today(c).iso()},
                 {"result", std::move(result)}};
    ctx.page("opening_import.html", std::move(data), status);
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
    std::string bytes = opening_stock_template(ctx.db(), ctx.lang, translator(ctx));
    ctx.res.set_header("Content-Disposition",
                       reports::attachment_disposition("Quillmar_Opening_Inventory_template.xlsx"));
    ctx.res.set_header("Cache-Control", "no-store");
    ctx.res.set_content(std::move(bytes), util::xlsx::kMediaType);
}

// Checks the date, then the presence of a file, then its format, then its rows, and stops at the
// first that fails. A token is issued once all have passed.
void upload(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    auto& c = ctx.db();
    const Tr t = translator(ctx);
    std::string cutover = util::trim(ctx.form.get_or("cutover", ""));
    if (cutover.empty()) cutover = storage::shop_today(c).iso();
    if (auto p = cutover_problem(c, cutover, t)) return show(ctx, errors_result({*p}), 400);
    const http::UploadedFile* up = ctx.form.file("file");
    if (!up || up->content.empty()) return show(ctx, errors_result({t("imp.no_file", {})}), 400);
    // The extra row is for the header, so a sheet may hold kMaxImportRows rows of data beneath it.
    auto read = read_workbook(up->content, kMaxImportRows + 1);
    if (auto* e = std::get_if<ReadError>(&read)) {
        // The technical detail goes to the log; the user gets the translated text from
        // read_error_text.
        std::cout << "[import refused] opening stock: " << e->detail << "\n" << std::flush;
        return show(ctx, errors_result({read_error_text(*e, t)}), 400);
    }
    OpeningCheck check = check_opening_stock(c, std::get<Workbook>(read), cutover, t);
    if (!check.fatal.empty()) return show(ctx, errors_result(std::move(check.fatal)), 400);
    const std::string token = issue_token(c, kKind, check.plan_json, ctx.user_id());
    // A parsed copy takes the display fields added below. The form gets check.plan_json itself,
    // since the added fields would make the text differ from the one the token was issued for.
    json plan = json::parse(check.plan_json);
    for (auto& row : plan["rows"]) {
        row["is_new"] = row["existing_id"].is_null();
        row["qty_text"] = util::fmt_exact(row["qty"].get<double>());
        row["cost_text"] = util::fmt_money(row["unit_cost"].get<double>());
        row["value_text"] = util::fmt_money(row["value"].get<double>());
    }
    show(ctx, {{"mode", "preview"},
               {"is_preview", true},
               {"plan", std::move(plan)},
               {"plan_json", check.plan_json},
               {"errors", check.notes},
               {"has_errors", !check.notes.empty()},
               {"total", util::two_decimals(check.total)},
               {"summary", ctx.t("oimp.summary", {{"new_n", std::to_string(check.new_n)},
                                                  {"exist_n", std::to_string(check.exist_n)},
                                                  {"total", util::fmt_money(check.total)}})},
               {"new_n", check.new_n},
               {"exist_n", check.exist_n},
               {"cutover", cutover},
               {"token", token}});
}

// Claims the token and writes the stock in one transaction. An exception leaves before commit, so
// the claim is undone with the rest and the same preview can be confirmed again once the cause is
// gone.
void confirm(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    auto& c = ctx.db();
    const Tr t = translator(ctx);
    const std::string plan_json = ctx.form.get_or("plan_json", "");
    // A missing token reads as empty text and is left for claim_token_in_tx to refuse with its own
    // message.
    const std::string token = ctx.form.get_or("token", "");
    OpeningDone done;
    try {
        storage::WriteTx tx(c);
        if (auto fault = claim_token_in_tx(c, kKind, token, plan_json))
            throw HttpError(409, token_fault_text(*fault, "oimp", t));
        done = confirm_opening_stock_in_tx(c, ctx.user_id(), plan_json, t);
        tx.commit();
    } catch (const HttpError& e) {
        // A 409 from the token claim, or from deeper down, keeps its status; other refusals become
        // 400.
        return show(ctx, errors_result({e.detail()}), e.status() == 409 ? 409 : 400);
    } catch (const std::exception& e) {
        std::cout << "[import failed] opening stock: " << e.what() << "\n" << std::flush;
        return show(ctx, errors_result({t("imp.failed", {})}), 400);
    }
    // Reached after the commit, so the page reports what is already stored.
    show(ctx,
         {{"mode", "done"},
          {"is_done", true},
          {"created_items", done.created_items},
          {"lots", done.lots},
          {"total", util::two_decimals(done.total)},
          {"cutover", done.cutover},
          {"message", ctx.t("oimp.done_msg", {{"lots", std::to_string(done.lots)},
                                              {"created_items", std::to_string(done.created_items)},
                                              {"total", util::fmt_money(done.total)},
                                              {"cutover", done.cutover}})}});
}

}  // namespace

void register_opening_routes(app::App& app) {
    using http::FieldSpec;
    app.route({"GET", "/inventory/opening", "Opening stock import", "imports", {}, {}, {}, true},
              page);
    app.route({"GET", "/inventory/opening/template.xlsx",
               "The opening stock template in the user's language", "imports"},
              template_download);
    app.route({"POST",
               "/inventory/opening/upload",
               "Check an opening stock workbook and preview it",
               "imports",
               {FieldSpec{"file", "file", true}, FieldSpec{"cutover"}},
               {},
               {},
               true},
              upload);
    app.route({"POST",
               "/inventory/opening/confirm",
               "Import a previewed opening stock plan",
               "imports",
               {FieldSpec{"plan_json", "string", true}, FieldSpec{"token"}},
               {},
               {},
               true},
              confirm);
}

}  // namespace qm::imports
