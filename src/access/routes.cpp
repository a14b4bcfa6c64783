// Sign-in, sign-out, the desktop setup wizard, the cloud signup and the first pages
// after them.
#include <filesystem>
#include <nlohmann/json.hpp>

#include "access/audit_log.h"
#include "access/audit_routes.h"
#include "access/backup_routes.h"
#include "access/company_routes.h"
#include "access/module.h"
#include "access/nav.h"
#include "access/sessions.h"
#include "access/signin.h"
#include "access/users_routes.h"
#include "app/app.h"
#include "http/cookies.h"
#include "storage/backup.h"
#include "storage/migrate.h"
#include "storage/provision.h"
#include "util/errors.h"
#include "util/password.h"
#include "util/text.h"

namespace qm::access {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The order of the checks matters: a signed-in user goes to the dashboard before setup is
// considered, and the cloud flag only decides where a visitor without a session ends up.
void home(app::Ctx& ctx) {
    const auto layout = ctx.app.config().layout();
    if (ctx.user.is_object()) return ctx.redirect("/dashboard");
    if (storage::needs_setup(layout)) return ctx.redirect("/setup");
    ctx.redirect(layout.cloud ? "/start" : "/login");
}

// The company a sign-in or signup names in its URL, which a proxy routing by company can
// read (the form body it cannot).
std::string url_company(app::Ctx& ctx) {
    // Gives "" when the parameter is absent. The value is only trimmed and lowered, so callers
    // must pass it through valid_slug before making a file path of it.
    return util::to_lower_ascii(util::trim(ctx.query.get_or("company", "")));
}

// Sends a sign-in or signup on to the URL naming `company`; 307 keeps the method and the
// form, so the owner of the company receives the same post.
void forward_to_company(app::Ctx& ctx, const std::string& path, const std::string& company) {
    // The target depends on the posted form, so no cache may keep this answer.
    ctx.res.set_header("Cache-Control", "no-store");
    ctx.redirect(path + "?company=" + util::url_encode(company), 307);
}

// The routing cookie: the proxy sends every later request of this browser to the owner.
void set_company_cookie(app::Ctx& ctx, const std::string& company) {
    // The lifetime is 365 * 24 * 3600 seconds, one year, and the secure flag limits the cookie to
    // HTTPS requests.
    http::CookieOptions o;
    o.max_age = 31536000;
    o.secure = true;
    ctx.res.set_header("Set-Cookie", http::set_cookie_header("qm_company", company, o));
}

// Shared by the plain page and by every refusal of post_login, which differ in error text and
// status. The form's target names the company only when the prefill is a valid slug, so it can go
// into the URL without encoding: "kofe-oy" gives "?company=kofe-oy", anything else gives an empty
// target suffix.
void login_page(app::Ctx& ctx, const std::string& error, int status,
                const std::string& company_prefill) {
    ctx.res.set_header("Cache-Control", "no-store");
    ctx.page(
        "login.html",
        {{"title", ctx.t("login.title")},
         {"error", error},
         {"cloud", ctx.app.config().cloud},
         {"company_prefill", company_prefill},
         {"company_action",
          storage::valid_slug(company_prefill) ? "?company=" + company_prefill : std::string()}},
        status);
}

// An installation still to be set up has nobody to sign in, so the wizard comes first; a signed-in
// user then skips the form.
void get_login(app::Ctx& ctx) {
    const auto layout = ctx.app.config().layout();
    if (storage::needs_setup(layout)) return ctx.redirect("/setup");
    if (ctx.user.is_object()) return ctx.redirect("/dashboard");
    // A company in the URL wins over the remembered one and is shown as given, even when it is no
    // valid slug. The cookie is used only when the URL names none, and only if its value is a
    // valid slug.
    std::string prefill = util::trim(ctx.query.get_or("company", ""));
    if (prefill.empty()) {
        auto cookies = http::parse_cookies(ctx.req.get_header_value("Cookie"));
        if (auto it = cookies.find("qm_company");
            it != cookies.end() && storage::valid_slug(it->second))
            prefill = it->second;
    }
    login_page(ctx, ctx.query.get_or("error", ""), 200, prefill);
}

// Settles the company first, then finds its database, checks the password there and starts the
// session. On the desktop there is one database and the company steps are passed over.
void post_login(app::Ctx& ctx) {
    const auto& cfg = ctx.app.config();
    const auto layout = cfg.layout();
    // One text serves an unknown company, an unknown username and a wrong password, so the answer
    // does not tell which of them was wrong.
    const std::string refusal =
        cfg.cloud ? "Invalid company, username or password" : "Invalid username or password";
    // The username is trimmed but the password is taken as typed, since spaces may belong to it.
    const std::string username = util::trim(ctx.required("username"));
    const std::string password = ctx.required("password");
    // Sign-in IDs are slugs, always lower case: "Kofe-Oy" as typed finds "kofe-oy".
    const std::string typed = util::to_lower_ascii(util::trim(ctx.optional("company")));
    const std::string named = url_company(ctx);
    // The company typed in the form wins over the one in the URL (the page's prefill);
    // when the URL does not name it, the post goes on to the URL that does.
    if (cfg.cloud && storage::valid_slug(typed) &&
        (named.empty() ? !cfg.node_name.empty() : typed != named))
        return forward_to_company(ctx, "/login", typed);
    // A typed company that is no valid slug was not forwarded and is kept here, so it is refused
    // below instead of silently falling back to the one in the URL.
    const std::string company = typed.empty() ? named : typed;

    std::string path = cfg.db_path;
    if (cfg.cloud) {
        // Attempts are counted per client address, before any database is opened. Forwarding has
        // already returned by now, so a post is counted only by the node that answers it.
        if (!ctx.app.throttle("login:" + ctx.client_ip(), 10, 300))
            return login_page(ctx, "Too many attempts — wait a minute and try again.", 429,
                              company);
        // The slug check must stay first: only a valid slug is turned into a path, and only a
        // company whose file exists is connected to.
        if (!storage::valid_slug(company) ||
            !fs::exists(storage::tenant_db_path(layout, company))) {
            // Spends the time of a password check although there is no user to check, so the delay
            // does not reveal that the company is unknown.
            util::equalize_pw_time(password);
            return login_page(ctx, refusal, 401, company);
        }
        path = storage::tenant_db_path(layout, company);
    }

    auto c = storage::connect(path);
    // Both steps must stay ahead of the query, which reads the sections and store_id columns.
    storage::ensure_multistore(c);
    storage::ensure_user_sections(c);
    std::optional<json> found;
    std::string hash;
    {
        // Names match without regard to case, and if two active users differ only in case the
        // lowest id wins. An inactive user is not found and gets the same refusal as an unknown
        // one. The block ends the statement before the audit and session writes begin.
        auto st = c.prepare(
            "SELECT id, username, full_name, role, password_hash, sections, store_id FROM app_user "
            "WHERE lower(username)=lower(?) AND active=1 ORDER BY id LIMIT 1");
        st.bind(1, username);
        if (st.step()) {
            // The hash is kept apart from the record, because the record is what start_session
            // receives.
            hash = st.text(4);
            found = user_record(st.i64(0), st.text(1), st.text(2), st.text(3),
                                parse_sections(st.text(5)), st.opt_i64(6));
        }
    }
    // An unknown username costs the same bcrypt time as a wrong password.
    bool ok = found ? util::check_pw(password, hash) : (util::equalize_pw_time(password), false);
    // The failed attempt is noted without a user id, even when the username exists, and with a
    // shortened copy of the typed name.
    if (!ok) {
        try {
            storage::write_audit(c, std::nullopt, "login_failed", "app_user", std::nullopt,
                                 "username=" + util::utf8_prefix(username, 40));
        } catch (const std::exception&) {
            // a read-only or locked database must not turn a refusal into an error page
        }
        return login_page(ctx, refusal, 401, company);
    }
    int64_t id = (*found)["id"];
    // Not guarded like the refusal above: if this write throws, the sign-in stops before a session
    // is started.
    storage::write_audit(c, id, "login", "app_user", id, (*found)["username"].get<std::string>());
    start_session(ctx, c, *found);
    // The slug goes into the session and the routing cookie only after the password was accepted;
    // post_start does the same for a new company.
    if (cfg.cloud) {
        ctx.session["tenant"] = company;
        set_company_cookie(ctx, company);
    }
    ctx.redirect(home_after_signin(*found));
}

// The id is read and the session ended before ctx.user is cleared below. end_session comes before
// the audit row, so a failing audit write cannot keep the session alive.
void post_logout(app::Ctx& ctx) {
    if (ctx.user.is_object()) {
        try {
            auto& c = ctx.db();
            int64_t id = ctx.user["id"];
            end_session(ctx, c);
            storage::write_audit(c, id, "logout", "app_user", id,
                                 ctx.user.value("username", std::string()));
        } catch (const std::exception&) {
            // signing out must work even when the company database is gone
        }
    }
    // Stands outside the try block so that the browser's session is emptied whatever happened to
    // the database.
    ctx.session = json::object();
    ctx.user = nullptr;
    ctx.redirect("/login");
}

// ---- desktop setup wizard ---------------------------------------------------------------

void get_setup(app::Ctx& ctx) {
    const auto layout = ctx.app.config().layout();
    // The wizard is open only on a desktop installation that still needs setup; afterwards its
    // address leads to sign-in.
    if (layout.cloud || !storage::needs_setup(layout)) return ctx.redirect("/login");
    ctx.page("setup.html",
             {{"title", ctx.t("setup.title")}, {"error", ctx.query.get_or("error", "")}});
}

// Repeats the check of get_setup, because a wizard page left open can be posted after setup is
// finished. Then it validates, seeds the company with its administrator and signs that
// administrator in.
void post_setup(app::Ctx& ctx) {
    const auto layout = ctx.app.config().layout();
    if (layout.cloud || !storage::needs_setup(layout)) return ctx.redirect("/login");
    const std::string company = util::trim(ctx.required("company"));
    const std::string username = util::trim(ctx.required("username"));
    const std::string password = ctx.required("password");
    const std::string full_name = util::trim(ctx.optional("full_name"));
    const std::string currency = ctx.optional("currency", "USD");
    // Trimming can leave a required field empty, so emptiness is tested again here. The refusal
    // returns the typed values except the password.
    if (company.empty() || username.empty() || util::utf8_length(password) < 4) {
        return ctx.page("setup.html",
                        {{"title", ctx.t("setup.title")},
                         {"error", "Fill in shop name, username and a password (4+ chars)."},
                         {"form",
                          {{"company", company},
                           {"username", username},
                           {"full_name", full_name},
                           {"currency", currency}}}},
                        400);
    }
    // The password is hashed before the write lock is taken, so the slow hashing does not hold up
    // other writers.
    storage::CompanySeed seed{company, username, full_name, util::hash_pw(password), currency};
    auto& c = ctx.db();
    int64_t admin_id;
    {
        // The check and the seed share one write lock: of two simultaneous posts only the
        // first seeds; the second finds the administrator and goes to sign-in.
        storage::WriteTx tx(c);
        // A database that already holds documents is not seeded either, even if it has no
        // administrator. Nothing has been written at this point, so leaving without a commit loses
        // nothing.
        if (storage::has_admin(c) || storage::holds_documents(c)) return ctx.redirect("/login");
        admin_id = storage::seed_company_in_tx(c, seed);
        tx.commit();
    }
    // Runs after the commit, so the session belongs to a user that is stored. The first empty
    // value is the grant, meaning every section; the second is the store, meaning none.
    start_session(ctx, c,
                  user_record(admin_id, username, full_name, "admin", std::nullopt, std::nullopt));
    ctx.flash(ctx.t("setup.done"));
    ctx.redirect("/welcome");
}

// ---- cloud signup -----------------------------------------------------------------------

void start_page(app::Ctx& ctx, const std::string& error, const json& errors, const json& form,
                int status) {
    // The page takes one general message in "error" and messages by field name in "errors";
    // callers pass an empty string or object for the kind they do not use.
    ctx.page(
        "start.html",
        {{"title", ctx.t("start.title")}, {"error", error}, {"errors", errors}, {"form", form}},
        status);
}

void get_start(app::Ctx& ctx) {
    if (!ctx.app.config().cloud) return ctx.redirect("/login");
    start_page(ctx, ctx.query.get_or("error", ""), json::object(), json::object(), 200);
}

// Works in a fixed order: check the fields, send the post to the owner of the slug, apply the
// limits, then create the company and sign its administrator in. The cheap refusals come before
// the password is hashed and files are made.
void post_start(app::Ctx& ctx) {
    const auto& cfg = ctx.app.config();
    if (!cfg.cloud) return ctx.redirect("/login");
    const auto layout = cfg.layout();
    std::string company = util::trim(ctx.required("company"));
    std::string username = util::trim(ctx.required("username"));
    const std::string password = ctx.required("password");
    const std::string full_name = ctx.optional("full_name");
    const std::string currency = ctx.optional("currency", "USD");
    // What is shown again on a refusal: never the password.
    json form = {{"company", company},
                 {"full_name", full_name},
                 {"username", username},
                 {"currency", currency}};

    // Collects the message key of every faulty field, so that all faults are shown at once; the
    // loop below turns the keys into text in the user's language.
    json errors = json::object();
    if (company.empty()) errors["company"] = "start.err_company";
    if (username.empty()) errors["username"] = "start.err_username";
    if (util::utf8_length(password) < 8) errors["password"] = "start.err_password";
    if (!errors.empty()) {
        json shown = json::object();
        for (auto& [field, key] : errors.items())
            shown[field] = ctx.t(key.get<std::string>());
        return start_page(ctx, "", shown, form, 400);
    }

    // Behind a proxy the new company is created by the owner of its slug: the post goes to
    // the URL naming the slug, and on to the next one of the series while that one is taken
    // (only its owner knows).
    std::string named = url_company(ctx);
    if (named.empty() && !cfg.node_name.empty()) {
        // A reserved first slug is skipped here, since the receiving node would refuse it by name.
        std::string first = util::slugify(company);
        if (storage::reserved_slug(first)) first = storage::next_slug(company, first);
        return forward_to_company(ctx, "/start", first);
    }
    if (!named.empty()) {
        // The URL may not pick a slug freely. It must be the slug of the typed company name, or
        // one from which next_slug can continue that name's series; an empty answer from next_slug
        // counts as a refusal.
        if (!storage::valid_slug(named) || storage::reserved_slug(named) ||
            (named != util::slugify(company) && storage::next_slug(company, named).empty()))
            return start_page(ctx, "", {{"company", ctx.t("start.err_company")}}, form, 400);
        if (fs::exists(storage::tenant_db_path(layout, named)))
            return forward_to_company(ctx, "/start", storage::next_slug(company, named));
    }

    // Only a post that creates a company here counts: forwarding it costs nothing.
    if (!ctx.app.throttle("start:" + ctx.client_ip(), 5, 86400))
        return start_page(ctx, "Too many signups from this connection today — please try later.",
                          json::object(), form, 429);
    // The limit is the highest number of companies: with max_tenants at 100, the signup that finds
    // 99 goes through and the one that finds 100 is refused with 503.
    if (storage::count_tenants(layout) >= cfg.max_tenants)
        return start_page(ctx, "Signups are temporarily paused — please contact us.",
                          json::object(), form, 503);

    storage::CompanySeed seed{company, username, full_name, util::hash_pw(password), currency};
    // The modules' schema steps go along, among them the session table and the activity log index
    // that module() adds, so the new database is provisioned with them.
    storage::MigrateOptions options{cfg.mgr_pw, cfg.pos_pw, ctx.app.schema_steps()};
    std::string slug;
    // Another signup may take the same slug between minting and creating the file: the
    // exclusive create refuses it, and the next free slug is tried (here, or at its owner).
    for (int attempt = 0;; ++attempt) {
        // Minted anew on each attempt, because the set of taken slugs may have changed; a slug
        // named by the URL stays fixed.
        slug = named.empty() ? storage::mint_slug(layout, company) : named;
        try {
            storage::provision_company(layout, slug, cfg.schema, options, seed);
            break;
        } catch (const std::exception&) {
            // If no file exists for the slug, the failure was not a collision, and another slug
            // would not help, so the error goes on.
            if (!fs::exists(storage::tenant_db_path(layout, slug))) throw;
            if (!named.empty())
                return forward_to_company(ctx, "/start", storage::next_slug(company, slug));
            // Attempts run from 0 to 3, so the fourth failure is passed on instead of looping
            // further.
            if (attempt >= 3) throw;
        }
    }
    {
        // The id 1 relies on provisioning having made the administrator the first user of the new
        // database.
        auto c = storage::connect(storage::tenant_db_path(layout, slug));
        start_session(
            ctx, c,
            user_record(1, username, util::trim(full_name), "admin", std::nullopt, std::nullopt));
    }
    ctx.session["tenant"] = slug;
    set_company_cookie(ctx, slug);
    // The slug is shown because the user has to give it as the company at a later sign-in.
    ctx.flash("Welcome! Your company sign-in ID is: " + slug);
    ctx.redirect("/welcome");
}

// ---- first pages ------------------------------------------------------------------------

void welcome(app::Ctx& ctx) {
    require_login(ctx);
    // The import link follows the role list that import_hub itself requires, so it is offered only
    // to those who can open it.
    ctx.page("welcome.html",
             {{"title", ctx.t("wel.title")}, {"import_hub", has_role(ctx.user, kRoleMgmt)}});
}

void help_page(app::Ctx& ctx) {
    require_login(ctx);
    ctx.page("help.html",
             {{"title", ctx.t("help.title")}, {"import_hub", has_role(ctx.user, kRoleMgmt)}});
}

// The ways to bring data in: only those whose page exists are offered.
void import_hub(app::Ctx& ctx) {
    require_role(ctx, kRoleMgmt);
    struct Way {
        const char* key;
        const char* href;
    };
    // The key also names the texts: "logo" leads to "hub.logo" and "hub.logo_desc", so a new way
    // needs both.
    constexpr Way kWays[] = {{"inventory", "/inventory/opening"},
                             {"contacts", "/contacts/import"},
                             {"logo", "/settings/company"}};
    json ways = json::array();
    // Routes are looked up at each request rather than at registration, so it does not matter in
    // which order they were added.
    for (const auto& w : kWays)
        if (ctx.app.routes().find("GET", w.href).route)
            ways.push_back({{"key", w.key},
                            {"title_key", std::string("hub.") + w.key},
                            {"desc_key", std::string("hub.") + w.key + "_desc"},
                            {"href", w.href}});
    ctx.page("import_hub.html", {{"title", ctx.t("hub.title")}, {"ways", ways}});
}

}  // namespace

void register_routes(app::App& app) {
    using http::FieldSpec;
    app.route({"GET",
               "/",
               "Start: the dashboard, the setup wizard or sign-in",
               "access",
               {},
               {},
               {},
               true},
              home);
    app.route({"GET",
               "/login",
               "Sign-in page",
               "access",
               {},
               {},
               {FieldSpec{"error"}, FieldSpec{"company"}},
               true},
              get_login);
    // The company is declared both as a form field and as a URL parameter, because post_login
    // weighs one against the other.
    app.route({"POST",
               "/login",
               "Sign in",
               "access",
               {FieldSpec{"username", "string", true}, FieldSpec{"password", "string", true},
                FieldSpec{"company"}},
               {},
               {FieldSpec{"company"}}},
              post_login);
    // Registered for POST only, so merely following a link does not sign anyone out.
    app.route({"POST", "/logout", "Sign out", "access"}, post_logout);
    app.route({"GET",
               "/setup",
               "Setup wizard of a new desktop installation",
               "access",
               {},
               {},
               {FieldSpec{"error"}},
               true},
              get_setup);
    // The default currency is also given in post_setup, and the two must be kept the same; the
    // signup route and post_start form another such pair.
    app.route({"POST",
               "/setup",
               "Set up the shop and its administrator",
               "access",
               {FieldSpec{"company", "string", true}, FieldSpec{"full_name"},
                FieldSpec{"username", "string", true}, FieldSpec{"password", "string", true},
                FieldSpec{"currency", "string", false, "USD"}}},
              post_setup);
    app.route(
        {"GET", "/start", "Company signup (cloud)", "access", {}, {}, {FieldSpec{"error"}}, true},
        get_start);
    app.route({"POST",
               "/start",
               "Create a company (cloud)",
               "access",
               {FieldSpec{"company", "string", true}, FieldSpec{"full_name"},
                FieldSpec{"username", "string", true}, FieldSpec{"password", "string", true},
                FieldSpec{"currency", "string", false, "USD"}},
               {},
               {FieldSpec{"company"}}},
              post_start);
    app.route({"GET", "/welcome", "Welcome page after setup", "access", {}, {}, {}, true}, welcome);
    app.route({"GET", "/help", "Help: what each section is for", "access", {}, {}, {}, true},
              help_page);
    app.route({"GET",
               "/onboarding/import",
               "The ways to bring existing data in",
               "access",
               {},
               {},
               {},
               true},
              import_hub);
    register_admin_routes(app);
    register_company_routes(app);
    register_backup_routes(app);
    register_audit_routes(app);
    register_nav_routes(app);
}

// Hands the application what it needs from this part: the schema steps, the hooks that concern the
// signed-in user, and the function that registers the routes. Nothing is run here.
app::Module module() {
    app::Module m;
    m.name = "access";
    m.schema_steps.push_back({"staff sessions", ensure_session_table});
    m.schema_steps.push_back({"activity log", ensure_audit_list_index});
    m.bind_request = bind_signed_in_user;
    // Uses the same require_login as the pages above, so both apply one rule for being signed in.
    m.login_gate = [](app::Ctx& ctx) { require_login(ctx); };
    m.chrome = nav_chrome;
    m.routes = register_routes;
    return m;
}

}  // namespace qm::access
