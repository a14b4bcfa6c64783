// The company settings page: identity and storefront (one save, one audit row), the logo
// upload and removal, and the logo images. The replenishment and period-lock forms on the
// page post to their own modules' routes.
#include "access/company_routes.h"

#include <date/date.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "access/company_settings.h"
#include "access/signin.h"
#include "app/app.h"
#include "storage/connection.h"
#include "storage/settings.h"
#include "util/dates.h"
#include "util/errors.h"
#include "util/images.h"
#include "util/text.h"

namespace qm::access {

using nlohmann::json;

namespace {

constexpr const char* kPage = "/settings/company";

// The storefront's public slug: the tenant's in cloud mode, the stored (or once derived)
// one on a desktop. Refuses 404 "unknown tenant" on any mismatch.
std::string public_slug(app::Ctx& ctx, storage::Db& c) {
    const auto layout = ctx.app.config().layout();
    std::optional<std::string> tenant;
    if (layout.cloud && ctx.session.contains("tenant") && ctx.session["tenant"].is_string())
        tenant = ctx.session["tenant"].get<std::string>();
    return storage::guest_slug(c, layout, ctx.binding, tenant);
}

std::string day_before(const util::Date& d) {
    const date::sys_days day = date::sys_days{date::year{d.year} / static_cast<unsigned>(d.month) /
                                              static_cast<unsigned>(d.day)} -
                               date::days{1};
    return date::format("%F", day);
}

// The page's data from the stored settings, or, after a refusal, from the form as it was
// posted (a field not sent, an unticked box, counts as empty).
json company_page_data(app::Ctx& ctx, storage::Db& c, bool is_admin,
                       const CompanyForm* typed = nullptr) {
    auto settings = storage::all_settings(c);
    if (typed)
        for (const auto& key : company_keys(ctx.app.company_settings)) {
            auto it = typed->find(key);
            settings[key] = it == typed->end() ? "" : it->second;
        }
    if (util::trim(settings["shop_timezone"]).empty())
        settings["shop_timezone"] = util::kDefaultShopZone;
    json shop = json::object();
    for (const auto& [k, v] : settings)
        shop[k] = v;
    std::string guest_url;
    try {
        guest_url = "/g/" + public_slug(ctx, c);
    } catch (const HttpError&) {
        // no public address can be derived: the page shows none
    }
    const std::string etag = settings.count("logo_etag") ? settings["logo_etag"] : "";
    const auto lock = settings.find("books_locked_before");
    const std::string locked = lock == settings.end() ? "" : util::trim(lock->second).substr(0, 10);
    json page = {
        {"title", ctx.t("set.company")},
        {"user", ctx.user},
        {"shop", shop},
        {"replen",
         {{"velocity_days",
           std::max<int64_t>(1, storage::setting_int(c, "replenish_velocity_days", 90))},
          {"cover_default",
           std::max<int64_t>(1, storage::setting_int(c, "replenish_cover_days", 15))}}},
        {"guest_url", guest_url},
        // Linked only once the storefront serves it.
        {"guest_url_live",
         !guest_url.empty() && ctx.app.routes().find("GET", guest_url).route != nullptr},
        {"is_admin", is_admin},
        {"books_locked_before", locked},
        {"books_locked_text",
         locked.empty() ? "" : ctx.t("set.books_locked_through", {{"date", locked}})},
        {"lock_max", day_before(storage::shop_today(c))},
        {"has_logo", !etag.empty()},
        {"logo_etag", etag},
    };
    add_company_blocks_page(c, ctx.app.company_settings, settings, page);
    return page;
}

void company_page(app::Ctx& ctx) {
    const json& user = require_role(ctx, kRoleMgmt);
    const bool is_admin = user.value("role", std::string()) == "admin";
    auto& c = ctx.db();
    ctx.page("settings_company.html", company_page_data(ctx, c, is_admin));
}

// The field a refusal of the company form is about, and the key of its message.
struct CompanyRefusal {
    const char* detail;
    const char* field;
    const char* key;
};
constexpr CompanyRefusal kCompanyRefusals[] = {
    {"shop_name is required", "shop_name", "set.err.shop_name"},
    {"shop_timezone must be an IANA timezone", "shop_timezone", "set.err.timezone"},
    {"both Guest order hours are required", "guest_hours", "set.err.hours_both"},
    {"Guest order hours must be HH:MM", "guest_hours", "set.err.hours_format"},
    {"Guest opening and closing times must differ", "guest_hours", "set.err.hours_same"},
    {"Guest delivery zone is invalid", "guest_zone", "set.err.zone_invalid"},
    {"Guest delivery zone is required", "guest_zone", "set.err.zone_required"},
    {R"({"code":"guest_location_routing_required"})", "guest_enabled",
     "set.guest_location_required"},
};

void save_company(app::Ctx& ctx) {
    const json& user = require_role(ctx, kRoleMgmt);
    const auto& blocks = ctx.app.company_settings;
    CompanyForm form;
    for (const auto& key : company_keys(blocks))
        if (auto v = ctx.form.get(key)) form[key] = *v;
    auto& c = ctx.db();
    try {
        save_company_settings_tx(c, ctx.user_id(), form, blocks,
                                 [&](storage::Db& conn) { public_slug(ctx, conn); });
    } catch (const HttpError& e) {
        // A person at the form gets it back as typed, the message beside the field; a
        // script gets the refusal itself.
        if (!ctx.wants_page()) throw;
        const auto* why = std::find_if(std::begin(kCompanyRefusals), std::end(kCompanyRefusals),
                                       [&](const auto& r) { return e.detail() == r.detail; });
        if (why == std::end(kCompanyRefusals)) throw;
        json data = company_page_data(ctx, c, user.value("role", std::string()) == "admin", &form);
        data["errors"] = {{why->field, ctx.t(why->key)}};
        return ctx.page("settings_company.html", std::move(data), e.status());
    }
    ctx.flash(ctx.t("set.saved"));
    ctx.redirect(kPage);
}

void upload_logo(app::Ctx& ctx) {
    require_role(ctx, kRoleMgmt);
    const http::UploadedFile* file = ctx.form.file("file");
    const auto forms =
        file ? util::logo_forms(file->content)
             : std::variant<util::LogoForms, util::ImageProblem>(util::ImageProblem::unreadable);
    if (std::holds_alternative<util::ImageProblem>(forms)) {
        ctx.flash(ctx.t("set.logo_bad"), "danger");
        return ctx.redirect(kPage);
    }
    save_logo_tx(ctx.db(), ctx.user_id(), std::get<util::LogoForms>(forms));
    ctx.flash(ctx.t("set.logo_saved"));
    ctx.redirect(kPage);
}

void delete_logo(app::Ctx& ctx) {
    require_role(ctx, kRoleMgmt);
    delete_logo_tx(ctx.db(), ctx.user_id());
    ctx.flash(ctx.t("set.logo_removed"));
    ctx.redirect(kPage);
}

// The logo as an image. Pages add the tag to the address (`v`), so a browser may keep an
// answer for a year; the ETag lets it revalidate cheaply when it asks anyway. Every
// signed-in user may read it, whatever their sections: the receipts a cashier prints carry
// it, and it says nothing the shop's own printed receipts do not.
void logo_image(app::Ctx& ctx) {
    if (!ctx.user.is_object()) throw HttpError::redirect("/login");
    const std::string kind = ctx.query.get_or("kind", "screen");
    if (std::find(std::begin(kLogoKinds), std::end(kLogoKinds), kind) == std::end(kLogoKinds))
        throw HttpError(400, "kind must be screen or print");
    auto& c = ctx.db();
    auto png = company_logo_png(c, kind);
    if (!png) throw HttpError(404, "No logo");
    const std::string etag =
        "\"" + storage::setting_text(c, "logo_etag", logo_etag_of(*png)) + "-" + kind + "\"";
    ctx.res.set_header("Cache-Control", "private, max-age=31536000");
    ctx.res.set_header("ETag", etag);
    ctx.res.set_header("X-Content-Type-Options", "nosniff");
    for (const auto& tag : util::split(ctx.req.get_header_value("If-None-Match"), ',')) {
        if (util::trim(tag) == etag || util::trim(tag) == "*") {
            ctx.res.status = 304;
            return;
        }
    }
    ctx.res.set_content(*png, "image/png");
}

}  // namespace

void register_company_routes(app::App& app) {
    using http::FieldSpec;
    app.route({"GET", kPage, "Company settings", "settings", {}, {}, {}, true}, company_page);
    std::vector<FieldSpec> fields;
    for (const auto& key : company_keys(app.company_settings))
        fields.push_back(FieldSpec{key});
    app.route(
        {"POST", kPage, "Save the company's identity and storefront settings", "settings", fields},
        save_company);
    app.route({"POST",
               "/settings/company/logo",
               "Upload the company logo (PNG, JPEG or WebP)",
               "settings",
               {FieldSpec{"file", "file", true}}},
              upload_logo);
    app.route({"POST", "/settings/company/logo/delete", "Remove the company logo", "settings"},
              delete_logo);
    app.route({"GET",
               "/company/logo",
               "The company logo as PNG",
               "settings",
               {},
               {},
               {FieldSpec{"kind", "string", false, "screen", "screen or print"},
                FieldSpec{"v", "string", false, "", "ignored; pages add the logo's tag"}}},
              logo_image);
}

}  // namespace qm::access
