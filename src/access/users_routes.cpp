// The users page and its changes: parse the form, call the domain inside one write
// transaction (the change, its audit row and, for a password or a deactivation, the end
// of the user's other sessions), answer with a flash and a redirect back to the page.
#include "access/users_routes.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "access/sessions.h"
#include "access/signin.h"
#include "access/stores.h"
#include "access/users.h"
#include "access/users_view.h"
#include "storage/migrate.h"
#include "util/errors.h"
#include "util/password.h"
#include "util/text.h"

namespace qm::access {

using nlohmann::json;

namespace {

// Both the GET route of the page and the target of the redirects after a form is handled. The
// tests compare the Location header with this path as literal text, so a new path has to be
// changed there too.
constexpr const char* kPage = "/settings/users";

// A refused change to one user, for a person at the page: the users page again at 400 with
// that user's edit block open, what was typed in the form (never a password) and the reason
// beside the form's field. Scripts keep the flash and the redirect.
struct EditRefusal {
    int64_t uid = 0;
    std::string form;                          // "profile", "role", "store", "password", "sections"
    std::map<std::string, std::string> typed;  // the form's fields as sent
};

void refused_edit(app::Ctx& ctx, const EditRefusal& e, const FlashRefusal& r) {
    auto& c = ctx.db();
    json data =
        users_view(c, ctx.user_id().value_or(0), [&](const std::string& k) { return ctx.t(k); });
    data["title"] = ctx.t("usr.title");
    data["user"] = ctx.user;
    for (auto& row : data["users"]) {
        if (row.value("id", int64_t{0}) != e.uid) continue;
        row["edit_open"] = true;
        if (e.form == "profile") row["typed"] = e.typed;
        row["errors"] = {{e.form, ctx.t(r.key())}};
        if (e.form == "role")
            for (auto& role : row["roles"])
                role["selected"] = role["value"] == e.typed.at("role");
        if (e.form == "store") {
            row["no_store"] = util::trim(e.typed.at("store_id")).empty();
            for (auto& st : row["stores"])
                st["selected"] =
                    std::to_string(st["id"].get<int64_t>()) == util::trim(e.typed.at("store_id"));
        }
    }
    data["page_url"] = kPage;
    ctx.page("settings_users.html", std::move(data), 400);
}

// Runs `change` in one write transaction; a FlashRefusal rolls it back and comes back to
// the page (the form again for a person, a danger flash for a script), anything else goes
// on to the pipeline.
template <typename F>
void change_users(app::Ctx& ctx, const char* done_key, const EditRefusal& edit, F&& change) {
    auto& c = ctx.db();
    try {
        storage::WriteTx tx(c);
        change(c);
        tx.commit();
    } catch (const FlashRefusal& r) {
        if (ctx.wants_page()) return refused_edit(ctx, edit, r);
        ctx.flash(ctx.t(r.key()), "danger");
        return ctx.redirect(kPage);
    }
    ctx.flash(ctx.t(done_key));
    ctx.redirect(kPage);
}

// For checks made before change_users is entered. It gives the same answer as the catch block
// there, so the browser sees no difference between an early refusal and one from inside the
// transaction.
void refused(app::Ctx& ctx, const FlashRefusal& r) {
    ctx.flash(ctx.t(r.key()), "danger");
    ctx.redirect(kPage);
}

void users_page(app::Ctx& ctx) {
    const json& user = require_role(ctx, kRoleAdmin);
    auto& c = ctx.db();
    // Runs before users_view reads the rows, and outside any write transaction opened by this
    // handler.
    storage::ensure_user_sections(c);
    json data =
        users_view(c, ctx.user_id().value_or(0), [&](const std::string& k) { return ctx.t(k); });
    data["title"] = ctx.t("usr.title");
    data["user"] = user;
    ctx.page("settings_users.html", std::move(data));
}

// The users page again after a refused new user, for a person at the form: what was typed
// (never the password) and the reason beside its field.
void refused_new_user(app::Ctx& ctx, const NewUser& in, const FlashRefusal& r) {
    auto& c = ctx.db();
    json data =
        users_view(c, ctx.user_id().value_or(0), [&](const std::string& k) { return ctx.t(k); });
    data["title"] = ctx.t("usr.title");
    data["user"] = ctx.user;
    for (auto& role : data["roles"])
        role["selected"] = role["value"] == in.role;
    for (auto& s : data["sections"])
        s["checked"] = std::find(in.sections.begin(), in.sections.end(),
                                 s["key"].get<std::string>()) != in.sections.end();
    for (auto& s : data["stores"])
        s["selected"] = std::to_string(s["id"].get<int64_t>()) == util::trim(in.store);
    const bool about_name = r.key() != "usr.bad_input" || util::trim(in.username).empty();
    data["new_user"] = {{"username", in.username}, {"full_name", in.full_name}};
    data["new_errors"] = {{about_name ? "username" : "password", ctx.t(r.key())}};
    data["page_url"] = kPage;
    ctx.page("settings_users.html", std::move(data), 400);
}

void create_user(app::Ctx& ctx) {
    require_role(ctx, kRoleAdmin);
    NewUser in;
    in.username = ctx.required("username");
    in.full_name = ctx.optional("full_name");
    in.role = ctx.optional("role", "cashier");
    in.sections = ctx.form.get_all("sections");
    in.store = ctx.optional("store_id");
    const std::string password = ctx.required("password");
    const bool person = ctx.wants_page();
    try {
        checked_username(in.username);
        check_password(password);
    } catch (const FlashRefusal& r) {
        return person ? refused_new_user(ctx, in, r) : refused(ctx, r);
    }
    in.password_hash = util::hash_pw(password);  // before the write lock: bcrypt is slow
    auto& c = ctx.db();
    storage::ensure_user_sections(c);
    try {
        storage::WriteTx tx(c);
        create_user_in_tx(c, ctx.user_id(), in);
        tx.commit();
    } catch (const FlashRefusal& r) {
        return person ? refused_new_user(ctx, in, r) : refused(ctx, r);
    }
    ctx.flash(ctx.t("usr.added"));
    ctx.redirect(kPage);
}

void set_store(app::Ctx& ctx) {
    require_role(ctx, kRoleAdmin);
    const int64_t uid = ctx.path_int("uid");
    const std::string store = ctx.optional("store_id");
    change_users(ctx, "usr.store_set", {uid, "store", {{"store_id", store}}},
                 [&](storage::Db& c) { set_user_store_in_tx(c, ctx.user_id(), uid, store); });
}

void set_sections(app::Ctx& ctx) {
    require_role(ctx, kRoleAdmin);
    const int64_t uid = ctx.path_int("uid");
    const auto sections = ctx.form.get_all("sections");
    storage::ensure_user_sections(ctx.db());
    change_users(ctx, "usr.sections_set", {uid, "sections", {}},
                 [&](storage::Db& c) { set_user_sections_in_tx(c, ctx.user_id(), uid, sections); });
}

void set_profile(app::Ctx& ctx) {
    require_role(ctx, kRoleAdmin);
    const int64_t uid = ctx.path_int("uid");
    const std::string username = ctx.required("username");
    const std::string full_name = ctx.optional("full_name");
    const EditRefusal edit{uid, "profile", {{"username", username}, {"full_name", full_name}}};
    change_users(ctx, "usr.profile_set", edit, [&](storage::Db& c) {
        set_user_profile_in_tx(c, ctx.user_id(), uid, username, full_name);
    });
}

void set_role(app::Ctx& ctx) {
    require_role(ctx, kRoleAdmin);
    const int64_t uid = ctx.path_int("uid");
    const std::string role = ctx.required("role");
    change_users(ctx, "usr.role_set", {uid, "role", {{"role", role}}},
                 [&](storage::Db& c) { set_user_role_in_tx(c, ctx.user_id(), uid, role); });
}

void toggle_active(app::Ctx& ctx) {
    require_role(ctx, kRoleAdmin);
    const int64_t uid = ctx.path_int("uid");
    change_users(ctx, "usr.active_set", {uid, "active", {}}, [&](storage::Db& c) {
        // A login switched off is signed out everywhere at once, not at its next sign-in.
        if (!toggle_user_active_in_tx(c, ctx.user_id(), uid)) end_other_sessions_in_tx(c, ctx, uid);
    });
}

void set_password(app::Ctx& ctx) {
    require_role(ctx, kRoleAdmin);
    const int64_t uid = ctx.path_int("uid");
    const std::string password = ctx.required("password");
    const EditRefusal edit{uid, "password", {}};
    if (!find_user(ctx.db(), uid)) throw HttpError(404, "User not found");
    try {
        check_password(password);
    } catch (const FlashRefusal& r) {
        return ctx.wants_page() ? refused_edit(ctx, edit, r) : refused(ctx, r);
    }
    const std::string hash = util::hash_pw(password);
    change_users(ctx, "usr.pw_set", edit, [&](storage::Db& c) {
        set_user_password_in_tx(c, ctx.user_id(), uid, hash);
        // Whoever knew the old password is signed out; the acting browser stays signed in.
        end_other_sessions_in_tx(c, ctx, uid);
    });
}

}  // namespace

// The users handlers each call require_role for the administrator before they read the form, so a
// new handler added here needs that call as well. `{uid:int}` in a path is the value the handlers
// read with path_int("uid"). The field notes repeat limits enforced elsewhere, such as the
// 4-character password, and must follow them.
void register_admin_routes(app::App& app) {
    using http::FieldSpec;
    const char* tag = "access";
    app.route({"GET", kPage, "Users and their access", tag, {}, {}, {}, true}, users_page);
    app.route({"POST",
               "/settings/users/create",
               "Create a user",
               tag,
               {FieldSpec{"username", "string", true}, FieldSpec{"full_name"},
                FieldSpec{"role", "string", false, "cashier"},
                FieldSpec{"password", "string", true, "", "4 or more characters"},
                FieldSpec{"sections", "string", false, "", "repeated; none or all: every section"},
                FieldSpec{"store_id", "integer", false, "", "blank: no store"}}},
              create_user);
    app.route({"POST",
               "/settings/users/{uid:int}/store",
               "Set a user's store",
               tag,
               {FieldSpec{"store_id", "integer", false, "", "blank: no store"}}},
              set_store);
    app.route(
        {"POST",
         "/settings/users/{uid:int}/sections",
         "Set a user's sections",
         tag,
         {FieldSpec{"sections", "string", false, "", "repeated; none or all: every section"}}},
        set_sections);
    app.route({"POST",
               "/settings/users/{uid:int}/profile",
               "Rename a user",
               tag,
               {FieldSpec{"username", "string", true}, FieldSpec{"full_name"}}},
              set_profile);
    app.route({"POST",
               "/settings/users/{uid:int}/role",
               "Change a user's role",
               tag,
               {FieldSpec{"role", "string", true, "", "admin, manager, cashier or viewer"}}},
              set_role);
    app.route({"POST", "/settings/users/{uid:int}/active", "Switch a user off or on", tag},
              toggle_active);
    app.route({"POST",
               "/settings/users/{uid:int}/password",
               "Set a user's password",
               tag,
               {FieldSpec{"password", "string", true, "", "4 or more characters"}}},
              set_password);
    register_store_routes(app);
}

}  // namespace qm::access
