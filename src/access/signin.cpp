#include "access/signin.h"

#include <filesystem>
#include <nlohmann/json.hpp>

#include "access/nav.h"
#include "access/sessions.h"
#include "app/app.h"
#include "http/cookies.h"
#include "storage/connection.h"
#include "util/errors.h"

namespace qm::access {

using nlohmann::json;
namespace fs = std::filesystem;

json user_record(int64_t id, const std::string& username, const std::string& full_name,
                 const std::string& role, const Grant& sections, std::optional<int64_t> store_id) {
    json u = {{"id", id},
              {"username", username},
              {"full_name", full_name.empty() ? username : full_name},
              {"role", role},
              {"sections", grant_to_json(sections)}};
    u["store_id"] = store_id ? json(*store_id) : json(nullptr);
    return u;
}

namespace {

void sign_out_session(app::Ctx& ctx, bool whole) {
    if (whole) {
        ctx.session = json::object();
    } else {
        ctx.session.erase("user");
        ctx.session.erase("tenant");
        ctx.session.erase("sid");
    }
    ctx.user = nullptr;
}

// The current row of a signed-in user, or nullopt when it is gone or inactive. Older
// databases may lack the sections or store columns: they read as "every section" and
// "no store".
std::optional<json> fresh_user(storage::Db& c, int64_t id) {
    // The current schema answers the first query; only an older file, which lacks a column,
    // pays for looking at its columns.
    std::string sql =
        "SELECT id, username, full_name, role, active, sections, store_id FROM app_user "
        "WHERE id=?";
    std::optional<storage::Stmt> st;
    try {
        st.emplace(c.prepare(sql));
    } catch (const storage::DbError& e) {
        if (std::string_view(e.what()).find("no such column") == std::string_view::npos) throw;
        bool has_sections = false, has_store = false;
        auto cols = c.prepare("SELECT name FROM pragma_table_info('app_user')");
        while (cols.step()) {
            std::string n = cols.text(0);
            has_sections |= n == "sections";
            has_store |= n == "store_id";
        }
        sql = std::string("SELECT id, username, full_name, role, active, ") +
              (has_sections ? "sections" : "NULL") + ", " + (has_store ? "store_id" : "NULL") +
              " FROM app_user WHERE id=?";
        st.emplace(c.prepare(sql));
    }
    st->bind(1, id);
    if (!st->step() || st->i64(4) != 1) return std::nullopt;
    return user_record(st->i64(0), st->text(1), st->text(2), st->text(3),
                       parse_sections(st->text(5)), st->opt_i64(6));
}

}  // namespace

void bind_signed_in_user(app::Ctx& ctx) {
    ctx.user = nullptr;
    if (!ctx.session.is_object() || !ctx.session.contains("user") ||
        !ctx.session["user"].is_object())
        return;
    const json& stored = ctx.session["user"];
    if (!stored.contains("id") || !stored["id"].is_number_integer())
        return sign_out_session(ctx, true);
    // A cookie without a server-side session (one issued before sessions were recorded,
    // or forged with a stolen key) signs nobody in.
    if (!ctx.session.contains("sid") || !ctx.session["sid"].is_string())
        return sign_out_session(ctx, false);
    const std::string sid = ctx.session["sid"].get<std::string>();
    const int64_t stored_id = stored["id"].get<int64_t>();
    const auto& layout = ctx.app.config().layout();
    if (layout.cloud) {
        std::string slug = ctx.session.value("tenant", std::string());
        if (!storage::valid_slug(slug)) return sign_out_session(ctx, true);
        // The proxy routed this request by the company cookie: one naming another company
        // (edited, or set by another tab's sign-in) reached that company's node, which
        // shows its sign-in page; the session is kept for when the cookie is its own again.
        auto cookies = http::parse_cookies(ctx.req.get_header_value("Cookie"));
        if (auto it = cookies.find("qm_company"); it != cookies.end() && it->second != slug) return;
        std::string path = storage::tenant_db_path(layout, slug);
        if (!fs::exists(path)) return sign_out_session(ctx, true);
        ctx.binding.db_path = path;
    }
    std::optional<json> user;
    try {
        auto& c = ctx.db();
        // Both reads see one state of the file under one lock. The session's occasional
        // touch writes inside it; when another write got there first the touch waits for a
        // later request, as it does when the file is busy.
        storage::ReadTx read(c);
        // The session must still be live (not signed out, not ended by a password
        // change, a deactivation or a restore) and belong to the same user.
        auto owner = live_session_user(c, sid);
        if (owner && *owner == stored_id) user = fresh_user(c, stored_id);
    } catch (const std::exception&) {
        // The database cannot be read just now: this request is treated as signed out
        // (a staff page sends it to sign-in), but the session is kept for the next one.
        ctx.binding.db_path.reset();
        return;
    }
    if (!user) return sign_out_session(ctx, false);
    ctx.user = *user;
    ctx.session["user"] = *user;
    if ((*user)["store_id"].is_number_integer())
        ctx.binding.store_id = (*user)["store_id"].get<int64_t>();
}

const json& require_login(app::Ctx& ctx) {
    if (!ctx.user.is_object()) throw HttpError::redirect("/login");
    if (!can_section(ctx.user, path_section(ctx.req.path)))
        throw HttpError(403, "Forbidden — you don't have access to this section");
    return ctx.user;
}

const json& require_role(app::Ctx& ctx, RoleList roles) {
    const json& u = require_login(ctx);
    if (has_role(u, roles)) return u;
    throw HttpError(403, "Forbidden — your role can't do this");
}

void require_section(const app::Ctx& ctx, std::initializer_list<std::string_view> sections) {
    for (auto s : sections)
        if (can_section(ctx.user, std::string(s))) return;
    throw HttpError(403, "Your access level doesn't include this section");
}

void nav_chrome(app::Ctx& ctx, json& g) {
    json key_user = ctx.user.is_object() ? json{{"role", ctx.user.value("role", std::string())},
                                                {"sections", ctx.user.value("sections", json())}}
                                         : json();
    // What the chrome shows depends only on the role and grant, the language and where the
    // page stands in the navigation: each such combination is built once per process.
    const std::string key =
        "nav\n" + key_user.dump() + "\n" + ctx.lang + "\n" + nav_position(ctx.req.path);
    auto values = ctx.app.memo(key, [&] {
        json nav = nav_for(ctx.user, ctx.req.path, ctx);
        // The till is what most staff open first: the dashboard offers it on its own.
        bool till = false;
        for (const auto& s : nav)
            for (const auto& p : s["pages"])
                till = till || p["href"] == "/fnb/till";
        json v = json::object();
        v["can_open_till"] = till;
        v["has_nav"] = !nav.empty();
        v["nav_sections"] = std::move(nav);
        v["is_writer"] = ctx.user.is_object() && is_writer(ctx.user.value("role", std::string()));
        return v;
    });
    for (const auto& [k, v] : values->items())
        g[k] = v;
}

}  // namespace qm::access
