/*
 * Builds the staff navigation from a constant table of pages and tells where a path stands in it.
 * nav_for walks the sections in order, drops those outside the user's grant, then keeps the pages
 * whose role list holds the user's role. A section's landing page calls nav_for again and shows
 * the one entry that is its own, so the landing and the menu list the same pages. nav_for and
 * nav_position both find a path's section through nav_section_of, which keeps a position in step
 * with the active marks. The tables are constants, so nothing here changes between requests.
 */
#include "access/nav.h"

#include <nlohmann/json.hpp>

#include "access/signin.h"
#include "app/app.h"
#include "util/errors.h"

namespace qm::access {

using nlohmann::json;

namespace {

// The built staff pages, by section in navigation order, each with the roles its route
// accepts. A new page gets its row here when its route exists, not before.
constexpr NavPage kNavPages[] = {
    {"sales", "nav.till", "/fnb/till", kRoleOps},
    {"sales", "floor.tables", "/fnb/tables", kRoleOps},
    {"sales", "nav.day_close", "/fnb/day", kRoleOps},

    {"warehouse", "nav.items", "/items", kRoleAll},
    {"warehouse", "nav.new_item", "/items/new", kRoleMgmt},
    {"warehouse", "nav.purchases", "/purchases", kRoleOps},
    {"warehouse", "nav.stock_count", "/stock-counts", kRoleMgmt},
    {"warehouse", "oimp.title", "/inventory/opening", kRoleMgmt},
    {"warehouse", "nav.menu_studio", "/fnb/menu-studio", kRoleMgmt},
    {"warehouse", "qr.manage_title", "/fnb/menu-studio/qr", kRoleMgmt},
    {"warehouse", "mod.groups_title", "/fnb/modifier-groups", kRoleMgmt},
    {"warehouse", "nav.uoms", "/uoms", kRoleMgmt},

    {"parties", "nav.customers", "/customers", kRoleAll},
    {"parties", "nav.suppliers", "/suppliers", kRoleAll},
    {"parties", "cimp.title", "/contacts/import", kRoleMgmt},

    {"money", "nav.accounts", "/accounts", kRoleMgmt},
    {"money", "nav.cash_bank", "/cash", kRoleMgmt},
    {"money", "nav.payments", "/payments", kRoleMgmt},
    {"money", "nav.shareholders", "/shareholders", kRoleShareholder},
    {"money", "jrn.nav", "/journal", kRoleMgmt},
    {"money", "nav.expenses", "/expenses", kRoleMgmt},
    {"money", "nav.employees", "/employees", kRoleMgmt},
    {"money", "nav.fx", "/fx", kRoleMgmt},

    {"reports", "rep.pl", "/reports/pl", kRoleReports},
    {"reports", "rep.bs", "/reports/balance-sheet", kRoleReports},
    {"reports", "rep.sales", "/reports/sales", kRoleReports},
    {"reports", "rep.stores", "/reports/stores", kRoleReports},
    {"reports", "rep.profitability", "/reports/profitability", kRoleReports},
    {"reports", "rep.ar", "/reports/aged", kRoleReports},
    {"reports", "rep.ap", "/reports/aged?kind=AP", kRoleReports},
    {"reports", "rep.collections", "/reports/collections", kRoleReports},
    {"reports", "rep.expenses", "/reports/expenses", kRoleReports},
    {"reports", "rep.stock", "/reports/stock", kRoleReports},
    {"reports", "rep.to_buy", "/reports/to-buy", kRoleReports},
    {"reports", "rep.replenishment", "/reports/replenishment", kRoleReports},
    {"reports", "rep.availability", "/reports/stock-availability", kRoleReports},
    {"reports", "rep.aged_inv", "/reports/aged-inventory", kRoleReports},
    {"reports", "recipe.attention_title", "/reports/recipe-attention", kRoleReports},
    {"reports", "rep.export_all", "/reports/all", kRoleReports},
    {"reports", "rep.gl", "/reports/gl", kRoleAdmin},
    {"reports", "rep_gl.rebuild", "/reports/gl/rebuild", kRoleAdmin},

    {"admin", "set.company", "/settings/company", kRoleMgmt},
    {"admin", "usr.title", "/settings/users", kRoleAdmin},
    {"admin", "st.title", "/settings/stores", kRoleAdmin},
    {"admin", "bk.title", "/settings/backup", kRoleAdmin},
    {"admin", "audit.title", "/audit", kRoleAdmin},
};

// Both members point to string literals, which register_nav_routes relies on when its handlers
// keep the pointer.
struct Landing {
    const char* section;
    const char* path;
};
// Paths of their own sections where the path table has one ("/sales", "/parties",
// "/reports", "/settings"); "/warehouse" and "/money" lie outside it and check the
// section themselves.
constexpr Landing kLandings[] = {
    {"sales", "/sales"}, {"warehouse", "/warehouse"}, {"parties", "/parties"},
    {"money", "/money"}, {"reports", "/reports"},     {"admin", "/settings"},
};

// Looks at the table without regard to any user: it decides whether a landing route exists at all,
// while landing_page decides per request who may see it.
bool section_has_pages(std::string_view section) {
    for (const auto& p : kNavPages)
        if (section == p.section) return true;
    return false;
}

// The section a page of the navigation belongs to: its path's section, or the section
// whose landing it is.
std::optional<std::string> nav_section_of(std::string_view path) {
    // Landings are compared first and as whole paths: "/warehouse" gives "warehouse" here, while a
    // longer path goes on to the prefix table.
    for (const auto& l : kLandings)
        if (path == l.path) return std::string(l.section);
    return path_section(path);
}

// Serves one section's landing by building the whole navigation for the user and picking the entry
// with this key, so no second rule decides which pages are listed.
void landing_page(app::Ctx& ctx, const char* section) {
    require_login(ctx);
    require_section(ctx, {section});
    json nav = nav_for(ctx.user, ctx.req.path, ctx);
    for (auto& s : nav)
        if (s["key"] == section) {
            // Copied out before the entry is moved into the page data, because the label is used
            // twice beside it.
            const std::string label = s["label"];
            return ctx.page("section.html",
                            {{"title", label}, {"section", std::move(s)}, {"heading", label}});
        }
    // Reached when the grant includes the section but the role opens none of its pages: a cashier
    // granted "money" passes require_section, yet nav_for leaves that section out.
    throw HttpError(403, "Forbidden — your role can't do this");
}

}  // namespace

std::string section_landing(std::string_view section) {
    for (const auto& l : kLandings)
        if (section == l.section) return l.path;
    // An unknown section key gets a path that can still be linked.
    return "/dashboard";
}

// Joins the two parts with a newline, so an empty part stays distinguishable: "/warehouse" is a
// landing and no page of the table, and gives an empty first part followed by "warehouse".
std::string nav_position(std::string_view path) {
    std::string pos;
    for (const auto& p : kNavPages)
        if (path == p.href) pos = p.href;
    pos += '\n';
    if (auto s = nav_section_of(path)) pos += *s;
    return pos;
}

json nav_for(const json& user, std::string_view current_path, const app::Ctx& ctx) {
    json nav = json::array();
    // No signed-in user means an empty array, not an error.
    if (!user.is_object()) return nav;
    const std::string role = user.value("role", std::string());
    const auto current = nav_section_of(current_path);
    for (const auto& s : kNavSections) {
        if (!can_section(user, std::string(s.key))) continue;
        json pages = json::array();
        for (const auto& p : kNavPages)
            if (std::string_view(p.section) == s.key && role_in(role, p.roles))
                pages.push_back({{"label", ctx.t(p.label_key)},
                                 {"href", p.href},
                                 {"active", current_path == p.href}});
        // A section without a page for this role is dropped. A cashier with every section granted
        // gets sales, warehouse and parties; money, reports and admin hold no page that accepts
        // the role.
        if (pages.empty()) continue;
        nav.push_back({{"key", s.key},
                       {"label", ctx.t(s.label_key)},
                       {"href", section_landing(s.key)},
                       {"active", current && *current == s.key},
                       {"pages", std::move(pages)}});
    }
    return nav;
}

// Takes the user record rather than the request context, so post_login can pass the record it has
// just built.
std::string home_after_signin(const json& user) {
    if (user.is_object() && user.value("role", std::string()) == "cashier" &&
        can_section(user, std::string("sales")))
        return "/fnb/till";
    return "/dashboard";
}

void register_nav_routes(app::App& app) {
    for (const auto& l : kLandings) {
        if (!section_has_pages(l.section)) continue;
        // The handler outlives this loop, so it captures its own copy of the pointer.
        const char* section = l.section;
        app.route({"GET", l.path, "The pages of a section", "access", {}, {}, {}, true},
                  [section](app::Ctx& ctx) { landing_page(ctx, section); });
    }
}

}  // namespace qm::access
