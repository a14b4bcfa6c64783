// The activity log: administrators read the company's audit rows one page at a time, with
// the period, user, action and text filters carried from page to page.
#include "access/audit_routes.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "access/audit_log.h"
#include "access/signin.h"
#include "app/app.h"
#include "app/paging.h"
#include "storage/settings.h"
#include "util/errors.h"
#include "util/strict.h"
#include "util/text.h"

namespace qm::access {

using nlohmann::json;

namespace {

// The period a person sees first: the last two weeks.
constexpr const char* kDefaultSpan = "-14 days";
// The most rows one page shows however large a `limit` asks for, and the longest text
// filter kept (no note needs a longer search).
constexpr int64_t kMaxLimit = 500;
constexpr size_t kMaxQuery = 200;

// `limit`, when given, sets the page's size (held to 1..kMaxLimit); else the pager's size.
app::PageRequest audit_page_request(const http::Form& query) {
    app::PageRequest want = app::page_request(query);
    const std::string raw = util::trim(query.get_or("limit", ""));
    if (raw.empty()) return want;
    const auto v = util::parse_int(raw);
    if (!v) throw HttpError(400, "limit must be a whole number");
    want.per_page = std::clamp<int64_t>(*v, 1, kMaxLimit);
    return want;
}

// A typed day, the fallback when blank; anything else is refused.
std::string day_or(const app::Ctx& ctx, const char* name, const std::string& fallback) {
    const std::string raw = util::trim(ctx.query.get_or(name, ""));
    if (raw.empty()) return fallback;
    if (!util::parse_iso_date(raw))
        throw HttpError(400, std::string(name) + " must be a date (YYYY-MM-DD)");
    return raw;
}

json audit_view(storage::Db& c, const AuditFilter& f, const app::PageRequest& want,
                const http::Form& query) {
    // The log shows how many entries match in all, however long the period (the count
    // walks the stamps' index only).
    const auto [page, list] = app::read_page(
        want, [&](int64_t limit, int64_t offset) { return list_audit(c, f, limit, offset); },
        [&] { return count_audit(c, f); });
    json rows = json::array();
    for (const auto& r : list)
        rows.push_back({{"id", r.id},
                        {"at", r.at},
                        {"user_id", r.user_id ? json(*r.user_id) : json(nullptr)},
                        {"username", r.username},
                        {"full_name", r.full_name},
                        {"action", r.action},
                        {"table_name", r.table_name},
                        {"row_id", r.row_id ? json(*r.row_id) : json(nullptr)},
                        {"notes", r.notes}});
    json users = json::array();
    auto st = c.prepare("SELECT id, username, full_name FROM app_user ORDER BY username");
    while (st.step())
        users.push_back({{"id", st.i64(0)},
                         {"username", st.text(1)},
                         {"full_name", st.opt_text(2).value_or("")},
                         {"selected", f.user_id == st.i64(0)}});
    json actions = json::array();
    for (const auto& a : audit_actions(c, f.start, f.end))
        actions.push_back({{"action", a}, {"selected", a == f.action}});
    return {{"rows", rows},
            {"has_rows", !rows.empty()},
            {"users", users},
            {"actions", actions},
            {"total", page.total},
            {"start", f.start},
            {"end", f.end},
            {"user_id", f.user_id ? json(*f.user_id) : json(nullptr)},
            {"action", f.action},
            {"q", f.q},
            {"pager", app::pager_data(page, "/audit", query,
                                      {"start", "end", "user_id", "action", "q", "limit"})},
            {"limit", page.per_page}};
}

void audit_page(app::Ctx& ctx) {
    require_role(ctx, kRoleAdmin);
    auto& c = ctx.db();
    const std::string today = storage::shop_today(c).iso();
    AuditFilter f;
    f.end = day_or(ctx, "end", today);
    f.start = day_or(ctx, "start",
                     c.scalar_text("SELECT date(?, ?)", f.end, kDefaultSpan).value_or(f.end));
    const int64_t user = app::int_or(ctx.query, "query", "user_id", 0);
    if (user > 0) f.user_id = user;
    f.action = util::trim(ctx.query.get_or("action", ""));
    if (f.end < f.start) throw HttpError(400, "end must not be before start");
    f.q = util::utf8_prefix(util::trim(ctx.query.get_or("q", "")), kMaxQuery);
    json data = audit_view(c, f, audit_page_request(ctx.query), ctx.query);
    for (auto& r : data["rows"]) {
        r["action_name"] = code_name(ctx, "audit.act.", r["action"].get<std::string>());
        r["table_label"] = code_name(ctx, "audit.tbl.", r["table_name"].get<std::string>());
    }
    for (auto& a : data["actions"])
        a["name"] = code_name(ctx, "audit.act.", a["action"].get<std::string>());
    data["title"] = ctx.t("audit.title");
    ctx.page("audit.html", std::move(data));
}

}  // namespace

// The name of an action or a table in the reader's language; one that has no text yet (a
// module's new action) reads as words rather than as the stored code.
std::string code_name(const app::Ctx& ctx, const char* prefix, const std::string& code) {
    const std::string key = prefix + code;
    if (ctx.app.tr().has(key, "en")) return ctx.t(key);
    std::string words = code;
    std::replace(words.begin(), words.end(), '_', ' ');
    if (!words.empty() && words[0] >= 'a' && words[0] <= 'z') words[0] = char(words[0] - 'a' + 'A');
    return words;
}

void register_audit_routes(app::App& app) {
    using http::FieldSpec;
    app.route({"GET",
               "/audit",
               "The activity log, newest first, one page at a time",
               "access",
               {},
               {},
               app::list_query(
                   {FieldSpec{"start", "string", false, "", "YYYY-MM-DD; 14 days before the end"},
                    FieldSpec{"end", "string", false, "", "YYYY-MM-DD; today"},
                    FieldSpec{"user_id", "integer", false, "0", "0 for every user"},
                    FieldSpec{"action", "string", false, "", "one exact action"},
                    FieldSpec{"q", "string", false, "", "part of the notes or table"},
                    FieldSpec{"limit", "integer", false, "", "rows a page, at most 500"}}),
               true},
              audit_page);
}

}  // namespace qm::access
