// The backup page: the status of the automatic copies, "back up now", their settings, the
// download of a consistent copy and the restore of an uploaded one.
#include "access/backup_routes.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "access/sessions.h"
#include "access/signin.h"
#include "app/app.h"
#include "http/form.h"
#include "storage/backup.h"
#include "storage/connection.h"
#include "storage/pool.h"
#include "storage/provision.h"
#include "storage/restore.h"
#include "storage/settings.h"
#include "util/crypto.h"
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

void backup_page(app::Ctx& ctx, json extra = json::object()) {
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
    json data = {{"title", ctx.t("bk.title")},
                 {"cloud", cloud},
                 {"bk_dir", s.dir},
                 {"bk_keep", std::to_string(s.keep)},
                 {"bk_enabled", s.enabled},
                 {"bk_last", last},
                 {"bk_status", s.last_status},
                 {"bk_failed", s.last_status.starts_with("error")},
                 {"bk_recent", recent},
                 {"has_recent", !recent.empty()}};
    data.update(extra);
    ctx.page("settings_backup.html", std::move(data));
}

void backup_now(app::Ctx& ctx) {
    require_role(ctx, kRoleAdmin);
    if (ctx.app.config().cloud) {
        // Copies into folders are the desktop's; a cloud shop downloads its copy instead.
        ctx.flash(ctx.t("bk.copy_failed") + ": " + ctx.t("bk.cloud_mode"), "danger");
        return ctx.redirect("/settings/backup");
    }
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
                                  storage::backup_enabled_value(ctx.optional("backup_enabled")),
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
        case R::NotOurs:
            return ctx.t("bk.why_not_ours");
        case R::NoAdmin:
            return ctx.t("bk.why_no_admin");
        case R::Failed:
        case R::None:
            break;
    }
    return ctx.t("bk.why_failed");
}

// An upload that passed every check but whose books break a rule waits here for a second
// confirmation, named by a random token kept in the restorer's session (with the database
// it was checked for). Waiting uploads are few and short-lived: an hour, or until the next
// start, which empties the uploads folder.
constexpr auto kPendingLifetime = std::chrono::hours(1);

fs::path pending_path(const app::Ctx& ctx, const std::string& token) {
    return fs::path(ctx.app.config().data) / "uploads" / ("restore-pending-" + token + ".db");
}

bool is_token(const std::string& t) {
    return t.size() == 32 && std::all_of(t.begin(), t.end(), [](char ch) {
               return std::isxdigit(static_cast<unsigned char>(ch)) &&
                      !std::isupper(static_cast<unsigned char>(ch));
           });
}

void drop_file(const fs::path& p) {
    std::error_code ec;
    for (const char* extra : {"", "-wal", "-shm", "-journal"})
        fs::remove(p.string() + extra, ec);
}

// Removes waiting uploads past their lifetime, and the one this session left before.
void drop_stale_pending(app::Ctx& ctx) {
    const fs::path dir = fs::path(ctx.app.config().data) / "uploads";
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string n = it->path().filename().string();
        if (!n.starts_with("restore-pending-")) continue;
        std::error_code t;
        auto at = fs::last_write_time(it->path(), t);
        if (!t && now - at > kPendingLifetime) drop_file(it->path());
    }
    if (ctx.session.contains("restore_pending")) {
        const std::string token = ctx.session["restore_pending"].get<std::string>();
        if (is_token(token)) drop_file(pending_path(ctx, token));
        ctx.session.erase("restore_pending");
        ctx.session.erase("restore_target");
    }
}

// The prepared file replaces the shop; every session ends and this browser signs in again.
void finish_restore(app::Ctx& ctx, const std::string& target, const std::string& prepared) {
    // The request's own connection must not hold the old file open across the swap.
    ctx.release_db();
    try {
        storage::restore_database(target, prepared);
    } catch (const std::exception& e) {
        std::cout << "[restore failed] " << target << ": " << e.what() << "\n" << std::flush;
        ctx.flash(ctx.t("bk.restore_failed"), "danger");
        return ctx.redirect("/settings/backup");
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

std::vector<std::string> books_findings(app::Ctx& ctx, const std::string& prepared) {
    if (!ctx.app.books_findings) return {};
    std::vector<std::string> found;
    {
        storage::Db c = storage::connect(prepared);
        found = ctx.app.books_findings(c);
    }
    storage::forget_database(prepared);
    return found;
}

void backup_restore(app::Ctx& ctx) {
    require_role(ctx, kRoleAdmin);
    auto back = [&](const std::string& message) {
        ctx.flash(message, "danger");
        ctx.redirect("/settings/backup");
    };
    drop_stale_pending(ctx);
    if (util::to_upper_ascii(util::trim(ctx.optional("confirm"))) != "RESTORE")
        return back(ctx.t("bk.confirm_needed"));
    const http::UploadedFile* up = ctx.form.file("file");
    if (!up || !up->spooled) return back(ctx.t("bk.no_file"));

    const std::string target = target_path(ctx);
    const auto& cfg = ctx.app.config();
    // The upload is our own temporary file: it is checked and brought up to date in place,
    // and only a file that passed every step replaces the shop.
    storage::RestorePlan plan{
        cfg.schema, storage::MigrateOptions{cfg.mgr_pw, cfg.pos_pw, ctx.app.schema_steps()},
        (fs::path(cfg.data) / "uploads").string(), storage::page_size_of(target)};
    auto check = storage::prepare_restore(up->spooled->path, plan, end_all_sessions_in_tx);
    if (check.refusal != storage::RestoreRefusal::None) {
        std::cout << "[restore refused] " << target << ": " << check.reason << "\n" << std::flush;
        return back(ctx.t("bk.bad_file") + " " + refusal_text(ctx, check.refusal));
    }
    const auto findings = books_findings(ctx, up->spooled->path);
    if (findings.empty()) return finish_restore(ctx, target, up->spooled->path);

    // The books of the copy break rules: show them and wait for a second confirmation.
    const std::string token = util::random_hex(16);
    fs::rename(up->spooled->path, pending_path(ctx, token));
    ctx.session["restore_pending"] = token;
    ctx.session["restore_target"] = target;
    json lines = json::array();
    for (size_t i = 0; i < findings.size() && i < 50; ++i)
        lines.push_back(findings[i]);
    std::cout << "[restore held] " << target << ": " << findings.size() << " findings\n"
              << std::flush;
    backup_page(ctx, {{"pending",
                       {{"token", token},
                        {"findings", lines},
                        {"count", findings.size()},
                        {"more", findings.size() > lines.size()}}}});
}

void backup_restore_confirm(app::Ctx& ctx) {
    require_role(ctx, kRoleAdmin);
    auto back = [&](const std::string& message) {
        ctx.flash(message, "danger");
        ctx.redirect("/settings/backup");
    };
    const std::string token = ctx.required("token");
    const std::string target = target_path(ctx);
    const bool ours = is_token(token) && ctx.session.value("restore_pending", "") == token &&
                      ctx.session.value("restore_target", "") == target;
    // Another browser's or a made-up token finds nothing; this session's own upload waits
    // on until it is confirmed, replaced by another upload or past its lifetime.
    if (!ours) return back(ctx.t("bk.pending_gone"));
    const fs::path file = pending_path(ctx, token);
    std::error_code ec;
    if (!fs::exists(file, ec) ||
        fs::file_time_type::clock::now() - fs::last_write_time(file, ec) > kPendingLifetime) {
        drop_stale_pending(ctx);
        return back(ctx.t("bk.pending_gone"));
    }
    if (util::to_upper_ascii(util::trim(ctx.optional("confirm"))) != "RESTORE")
        return back(ctx.t("bk.confirm_needed"));
    ctx.session.erase("restore_pending");
    ctx.session.erase("restore_target");
    finish_restore(ctx, target, file.string());
    drop_file(file);
}

}  // namespace

void queue_auto_backup(const app::App& app, const std::string& db_path) {
    if (app.config().cloud) return;
    // When each shop file was last asked about, so a busy dashboard asks every few minutes;
    // a shop not yet set up is asked again at once.
    static std::mutex mu;
    static std::map<std::string, std::chrono::steady_clock::time_point> asked;
    {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(mu);
        auto [it, first] = asked.try_emplace(db_path, now);
        if (!first && now - it->second < std::chrono::minutes(5)) return;
        it->second = now;
    }
    const std::string dir = app.config().backups_dir();
    app.background().post("auto-backup " + db_path, [db_path, dir] {
        auto lease = storage::lease_connection(db_path);
        if (storage::has_admin(lease.db())) return storage::auto_backup_if_due(lease.db(), dir);
        std::lock_guard lock(mu);
        asked.erase(db_path);
    });
}

void register_backup_routes(app::App& app) {
    using http::FieldSpec;
    app.route({"GET", "/settings/backup", "Backups and restore", "settings", {}, {}, {}, true},
              [](app::Ctx& ctx) { backup_page(ctx); });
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
    app.route({"POST",
               "/settings/backup/restore/confirm",
               "Restore a checked upload whose books break a rule, after a second confirmation",
               "settings",
               {FieldSpec{"token", "string", true},
                FieldSpec{"confirm", "string", false, "", "RESTORE"}}},
              backup_restore_confirm);
}

}  // namespace qm::access
