// The stores page and its changes: each change runs in one write transaction with its
// audit row and answers with a flash and a redirect back to the page.
#include <nlohmann/json.hpp>

#include "access/signin.h"
#include "access/stores.h"
#include "access/stores_view.h"
#include "access/users_routes.h"
#include "app/app.h"
#include "util/text.h"

namespace qm::access {

using nlohmann::json;

namespace {

constexpr const char* kPage = "/settings/stores";

// The role check runs before the transaction opens, so a refused user never reaches the database
// write. The change itself runs between the opening of the transaction and its commit, and a
// FlashRefusal thrown from it skips the commit. Only that type is caught here; an HttpError such
// as the 404 for an unknown store passes on to the caller.
template <typename F>
void change_stores(app::Ctx& ctx, const char* done_key, F&& change) {
    require_role(ctx, kRoleAdmin);
    auto& c = ctx.db();
    try {
        storage::WriteTx tx(c);
        change(c);
        tx.commit();
    } catch (const FlashRefusal& r) {
        ctx.flash(ctx.t(r.key()), "danger");
        return ctx.redirect(kPage);
    }
    ctx.flash(ctx.t(done_key));
    ctx.redirect(kPage);
}

void stores_page(app::Ctx& ctx) {
    // The role check also hands back the user record the template needs, so it has to come before
    // the page data is built.
    const json& user = require_role(ctx, kRoleAdmin);
    json data = stores_view(ctx.db());
    data["title"] = ctx.t("st.title");
    data["user"] = user;
    ctx.page("settings_stores.html", std::move(data));
}

void create_store(app::Ctx& ctx) {
    const json& user = require_role(ctx, kRoleAdmin);
    // The form is read before either path is chosen, so the script path and the page path work on
    // the same values.
    NewStore in{ctx.required("code"), ctx.required("name"), ctx.optional("address"),
                ctx.optional("phone")};
    // A person at the form gets it back as typed with the reason beside the field; a
    // script gets the flash and the redirect.
    if (!ctx.wants_page())
        return change_stores(ctx, "st.added",
                             [&](storage::Db& c) { create_store_in_tx(c, ctx.user_id(), in); });
    auto& c = ctx.db();
    try {
        storage::WriteTx tx(c);
        create_store_in_tx(c, ctx.user_id(), in);
        tx.commit();
    } catch (const FlashRefusal& r) {
        // By now the try block has been left and the transaction object is gone without a commit,
        // so the page is built from the stores as they were before the attempt.
        json data = stores_view(c);
        data["title"] = ctx.t("st.title");
        data["user"] = user;
        data["new_store"] = {{"code", ctx.optional("code")},
                             {"name", ctx.optional("name")},
                             {"address", in.address},
                             {"phone", in.phone}};
        // A refusal carries one key and no field name, so the field is worked out here. A
        // duplicate or a blank code points at the code: "" with a good name gives "code". Code
        // "EAST" with a blank name gives "name". When both are blank, the code gets the message.
        const bool about_code = r.key() == "st.dup" || util::trim(ctx.optional("code")).empty();
        data["new_errors"] = {{about_code ? "code" : "name", ctx.t(r.key())}};
        data["page_url"] = kPage;
        return ctx.page("settings_stores.html", std::move(data), 400);
    }
    ctx.flash(ctx.t("st.added"));
    ctx.redirect(kPage);
}

void save_store(app::Ctx& ctx) {
    const json& user = require_role(ctx, kRoleAdmin);
    const int64_t sid = ctx.path_int("sid");
    StoreEdit in{ctx.required("name"), ctx.optional("address"), ctx.optional("phone"),
                 ctx.optional("daily_target_tmt"), ctx.optional("monthly_target_tmt")};
    // The lambda captures by reference, which is sound because change_stores runs it before
    // returning.
    if (!ctx.wants_page())
        return change_stores(ctx, "st.saved",
                             [&](storage::Db& c) { save_store_in_tx(c, ctx.user_id(), sid, in); });
    // A person at the form gets the store's edit block back open, as typed, with the reason.
    auto& c = ctx.db();
    try {
        storage::WriteTx tx(c);
        save_store_in_tx(c, ctx.user_id(), sid, in);
        tx.commit();
    } catch (const FlashRefusal& r) {
        json data = stores_view(c);
        data["title"] = ctx.t("st.title");
        data["user"] = user;
        // The typed values go beside the stored ones in the row rather than over them. Only the
        // row with the edited id is opened; the others render as usual.
        for (auto& row : data["stores"]) {
            if (row.value("id", int64_t{0}) != sid) continue;
            row["edit_open"] = true;
            row["typed"] = {{"name", ctx.optional("name")},
                            {"address", in.address},
                            {"phone", in.phone},
                            {"daily_target_tmt", in.daily_target_tmt},
                            {"monthly_target_tmt", in.monthly_target_tmt}};
            row["edit_error"] = ctx.t(r.key());
        }
        data["page_url"] = kPage;
        return ctx.page("settings_stores.html", std::move(data), 400);
    }
    ctx.flash(ctx.t("st.saved"));
    ctx.redirect(kPage);
}

// The admin check is not repeated here because change_stores makes it first. There is no page
// variant either: this action has no typed input to give back, so a refusal is a flash and a
// redirect for everyone.
void toggle_store(app::Ctx& ctx) {
    const int64_t sid = ctx.path_int("sid");
    change_stores(ctx, "st.active_set",
                  [&](storage::Db& c) { toggle_store_active_in_tx(c, ctx.user_id(), sid); });
}

}  // namespace

void register_store_routes(app::App& app) {
    using http::FieldSpec;
    const char* tag = "access";
    app.route({"GET", kPage, "Stores", tag, {}, {}, {}, true}, stores_page);
    app.route({"POST",
               "/settings/stores/create",
               "Add a store and its warehouse",
               tag,
               {FieldSpec{"code", "string", true}, FieldSpec{"name", "string", true},
                FieldSpec{"address"}, FieldSpec{"phone"}}},
              create_store);
    app.route(
        {"POST",
         "/settings/stores/{sid:int}/save",
         "Edit a store",
         tag,
         {FieldSpec{"name", "string", true}, FieldSpec{"address"}, FieldSpec{"phone"},
          FieldSpec{"daily_target_tmt", "number", false, "", "blank or not a number: none"},
          FieldSpec{"monthly_target_tmt", "number", false, "", "blank or not a number: none"}}},
        save_store);
    app.route({"POST", "/settings/stores/{sid:int}/active", "Close or reopen a store", tag},
              toggle_store);
}

}  // namespace qm::access
