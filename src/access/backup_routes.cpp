// The backup page: the status of the automatic copies, "back up now", their settings, the
// download of a consistent copy and the restore of an uploaded one.
#include "access/backup_routes.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "access/sessions.h"
#include "access/signin.h"
#include "app/app.h"
#include "http/form.h"
#include "storage/backup.h"
#include "storage/connection.h"
#include "storage/settings.h"
#include "util/dates.h"
#include "util/errors.h"
#include "util/text.h"

namespace qm::access {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The database the request works on: the desktop shop, or the signed-in company's file.
std::string target_path(const app::Ctx& ctx) {
    return storage::active_db_path(ctx.app.config().layout(), ctx.binding);
}

void backup_page(app::Ctx& ctx) {
    require_role(ctx, kRoleAdmin);
    const bool cloud = ctx.app.config().cloud;
    auto& c = ctx.db();
    const auto s = storage::backup_settings(c);
    std::string last = s.last_at;  // "2026-12-15T20:16:18" reads as a date and a time
    if (last.size() > 10 && last[10] == 'T') last[10] = ' ';
    json recent = json::array();
    if (!cloud)
        for (const auto& f : storage::recent_backups(c, ctx.app.config().backups_dir(), 10))
            recent.push_back({{"name", f.name}, {"kb", f.kb}});
    ctx.page("settings_backup.html", {{"title", ctx.t("bk.title")},
                                      {"cloud", cloud},
                                      {"bk_dir", s.dir},
                                      {"bk_keep", std::to_string(s.keep)},
                                      {"bk_enabled", s.enabled},
                                      {"bk_last", last},
                                      {"bk_status", s.last_status},
                                      {"bk_failed", s.last_status.starts_with("error")},
                                      {"bk_recent", recent},
                                      {"has_recent", !recent.empty()}});
}

void backup_now(app::Ctx& ctx) {
    require_role(ctx, kRoleAdmin);
    if (ctx.app.config().cloud) throw HttpError(404, "Not Found");
    auto outcome = storage::do_local_backup(ctx.db(), ctx.app.config().backups_dir());
    if (outcome.ok)
        ctx.flash(ctx.t("bk.auto_done") + " — " + outcome.message, "success");
    else
        ctx.flash(ctx.t("bk.copy_failed") + ": " + outcome.message, "danger");
    ctx.redirect("/settings/backup");
}

void backup_config(app::Ctx& ctx) {
    require_role(ctx, kRoleAdmin);
    storage::save_backup_settings(ctx.db(), ctx.user_id(), ctx.optional("backup_keep", "14"),
                                  storage::is_on(ctx.optional("backup_enabled")),
                                  ctx.optional("backup_dir"));
    ctx.flash(ctx.t("bk.auto_saved"));
    ctx.redirect("/settings/backup");
}

// The copy is made into a temporary file and streamed from there, so a large shop is never
// held in memory; the file goes when the answer is sent (or abandoned).
void backup_download(app::Ctx& ctx) {
    require_role(ctx, kRoleAdmin);
    auto& c = ctx.db();
    const std::string prefix = storage::backup_prefix(c);
    const std::string day = storage::shop_today(c).iso();
    const fs::path dir = fs::path(ctx.app.config().data) / "uploads";
    fs::create_directories(dir);
    std::string tmp = (dir / "download-XXXXXX").string();
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) throw std::runtime_error("cannot create a temporary file for the download");
    ::close(fd);
    auto file = std::make_shared<http::SpooledFile>(tmp);
    storage::copy_database(c, tmp);
    const uint64_t size = fs::file_size(tmp);
    auto in = std::make_shared<std::ifstream>(tmp, std::ios::binary);
    ctx.res.set_header("Content-Disposition", "attachment; filename=\"" + prefix + day + ".db\"");
    ctx.res.set_header("Cache-Control", "no-store");
    ctx.res.set_content_provider(size, "application/octet-stream",
                                 [in, file](size_t offset, size_t length, httplib::DataSink& sink) {
                                     char buf[65536];
                                     in->seekg(static_cast<std::streamoff>(offset));
                                     size_t n = std::min(length, sizeof buf);
                                     in->read(buf, static_cast<std::streamsize>(n));
                                     if (in->gcount() <= 0) return false;
                                     return sink.write(buf, static_cast<size_t>(in->gcount()));
                                 });
}

std::string refusal_text(const app::Ctx& ctx, storage::RestoreRefusal r) {
    using R = storage::RestoreRefusal;
    switch (r) {
        case R::Empty:
            return ctx.t("bk.why_empty");
        case R::NotDatabase:
            return ctx.t("bk.why_not_db");
        case R::Damaged:
            return ctx.t("bk.why_damaged");
        case R::NotShop:
            return ctx.t("bk.why_not_shop");
        case R::Newer:
            return ctx.t("bk.why_newer");
        case R::Failed:
        case R::None:
            break;
    }
    return ctx.t("bk.why_failed");
}

void backup_restore(app::Ctx& ctx) {
    require_role(ctx, kRoleAdmin);
    auto back = [&](const std::string& message) {
        ctx.flash(message, "danger");
        ctx.redirect("/settings/backup");
    };
    if (util::to_upper_ascii(util::trim(ctx.optional("confirm"))) != "RESTORE")
        return back(ctx.t("bk.confirm_needed"));
    const http::UploadedFile* up = ctx.form.file("file");
    if (!up || !up->spooled) return back(ctx.t("bk.no_file"));

    const std::string target = target_path(ctx);
    const auto& cfg = ctx.app.config();
    // The upload is our own temporary file: it is checked and brought up to date in place,
    // and only a file that passed every step replaces the shop.
    auto check = storage::prepare_restore(
        up->spooled->path, storage::MigrateOptions{cfg.mgr_pw, cfg.pos_pw, ctx.app.schema_steps()},
        end_all_sessions_in_tx);
    if (check.refusal != storage::RestoreRefusal::None) {
        std::cout << "[restore refused] " << target << ": " << check.reason << "\n" << std::flush;
        return back(ctx.t("bk.bad_file") + " " + refusal_text(ctx, check.refusal));
    }
    // The request's own connection must not hold the old file open across the swap.
    ctx.release_db();
    try {
        storage::restore_database(target, up->spooled->path);
    } catch (const std::exception& e) {
        std::cout << "[restore failed] " << target << ": " << e.what() << "\n" << std::flush;
        return back(ctx.t("bk.restore_failed"));
    }
    // Every session of the shop ended with the restore (the restored file has none); this
    // browser forgets its own too, keeping only its language.
    json kept = json::object();
    if (ctx.session.contains("lang")) kept["lang"] = ctx.session["lang"];
    ctx.session = kept;
    ctx.user = nullptr;
    ctx.flash(ctx.t("bk.restored"));
    ctx.redirect("/login");
}

}  // namespace

void register_backup_routes(app::App& app) {
    using http::FieldSpec;
    app.route({"GET", "/settings/backup", "Backups and restore", "settings", {}, {}, {}, true},
              backup_page);
    app.route({"GET", "/settings/backup/download", "Download a consistent copy of the database",
               "settings"},
              backup_download);
    app.route({"POST", "/settings/backup/now", "Make a local backup now", "settings"}, backup_now);
    app.route({"POST",
               "/settings/backup/config",
               "Save the automatic backup settings",
               "settings",
               {FieldSpec{"backup_dir"}, FieldSpec{"backup_keep", "integer", false, "14"},
                FieldSpec{"backup_enabled", "boolean"}}},
              backup_config);
    http::RouteDef restore{
        "POST",
        "/settings/backup/restore",
        "Replace the database with an uploaded backup",
        "settings",
        {FieldSpec{"file", "file", true}, FieldSpec{"confirm", "string", false, "", "RESTORE"}}};
    restore.spool_uploads = true;
    app.route(std::move(restore), backup_restore);
}

}  // namespace qm::access
