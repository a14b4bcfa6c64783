/*
 * Checks, stores and audits the company form, and keeps the logo images in a table beside a tag in
 * the settings. A posted form passes through company_values, which joins the form's own keys with
 * what each block returns, and save_company_settings_tx then writes that list and one audit row in
 * a single transaction. The logo functions create their table on demand, so none of them needs a
 * setup step first. The images and the logo_etag setting change in one transaction, so the tag
 * matches the stored print form.
 */
#include "access/company_settings.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "storage/connection.h"
#include "storage/settings.h"
#include "util/crypto.h"
#include "util/dates.h"
#include "util/errors.h"
#include "util/text.h"

namespace qm::access {

using nlohmann::json;

namespace {

// The form's own key whose old and new values the audit row spells out: the zone decides
// when guests may order.
constexpr std::string_view kAuditedZone = "shop_timezone";

std::string field(const CompanyForm& form, std::string_view key) {
    auto it = form.find(std::string(key));
    return it == form.end() ? std::string() : util::trim(it->second);
}

// The noreturn mark tells the compiler that the code after a refused check runs only when it
// passed, as where company_values dereferences the zone.
[[noreturn]] void refuse(const char* detail) {
    throw HttpError(400, detail);
}

}  // namespace

std::vector<std::string> company_keys(const CompanySettingsBlocks& blocks) {
    std::vector<std::string> keys(kCompanyKeys.begin(), kCompanyKeys.end());
    for (const auto& b : blocks)
        keys.insert(keys.end(), b.keys.begin(), b.keys.end());
    return keys;
}

CompanyValues company_values(const CompanyForm& form, const CompanySettingsBlocks& blocks) {
    std::map<std::string, std::string> v;
    // shop_timezone is left out here because what gets stored is the normalised zone, not the
    // trimmed input.
    for (auto key : {"shop_name", "shop_city", "shop_address", "shop_phone1", "shop_phone2"})
        v[key] = field(form, key);
    if (v["shop_name"].empty()) refuse("shop_name is required");
    auto zone = storage::normalize_shop_zone(field(form, "shop_timezone"));
    if (!zone) refuse("shop_timezone must be an IANA timezone");
    v["shop_timezone"] = *zone;

    CompanyValues out;
    // The order comes from kCompanyKeys, and at() throws for a key listed there but not filled in
    // above, so a new key must be added in both places.
    for (auto key : kCompanyKeys)
        out.emplace_back(std::string(key), v.at(std::string(key)));
    for (const auto& b : blocks) {
        // A block gets its own keys only, untrimmed, and a field not sent stays absent, so
        // trimming and the meaning of an unticked box are left to it.
        app::CompanySettingsBlock::Fields fields;
        for (const auto& key : b.keys)
            if (auto it = form.find(key); it != form.end()) fields[key] = it->second;
        for (auto& kv : b.values(fields))
            out.push_back(std::move(kv));
    }
    return out;
}

std::vector<std::string> save_company_settings_tx(
    storage::Db& c, std::optional<int64_t> user_id, const CompanyForm& form,
    const CompanySettingsBlocks& blocks, const std::function<void(storage::Db&)>& ensure_slug) {
    const CompanyValues values = company_values(form, blocks);
    storage::WriteTx tx(c);
    for (const auto& b : blocks)
        if (b.check_in_tx) b.check_in_tx(c, values);
    // Old values are read before ensure_slug and the upserts, since the comparison below needs
    // what was stored beforehand.
    std::map<std::string, std::optional<std::string>> old;
    for (const auto& kv : values)
        old[kv.first] = storage::get_setting(c, kv.first);
    if (ensure_slug) ensure_slug(c);

    std::vector<std::string> audited{std::string(kAuditedZone)};
    for (const auto& b : blocks)
        audited.insert(audited.end(), b.audited.begin(), b.audited.end());
    std::vector<std::string> changed;
    json guest_changes = json::object();
    for (const auto& [key, value] : values) {
        storage::set_setting(c, key, value);
        // A key never stored differs from empty text: its first save as "" counts as a change,
        // with a null "from" if the key is audited.
        const auto& was = old.at(key);
        if (was == value) continue;
        changed.push_back(key);
        if (std::find(audited.begin(), audited.end(), key) != audited.end())
            guest_changes[key] = {{"from", was ? json(*was) : json(nullptr)}, {"to", value}};
    }
    std::sort(changed.begin(), changed.end());
    // nlohmann's objects keep their members sorted, and dump() without an indent writes no
    // blanks: the compact, key-sorted text the notes promise.
    const json notes = {{"changed_keys", changed}, {"guest_changes", guest_changes}};
    // Written even when nothing changed, so a repeated save leaves a row with an empty
    // changed_keys.
    storage::write_audit(c, user_id, "company_settings_update", "app_setting", 0, notes.dump());
    tx.commit();
    return changed;
}

void add_company_blocks_page(storage::Db& c, const CompanySettingsBlocks& blocks,
                             const std::map<std::string, std::string>& settings, json& page) {
    for (const auto& b : blocks)
        if (b.page) b.page(c, settings, page);
}

// ---- the logo -------------------------------------------------------------------------

void ensure_logo_table(storage::Db& c) {
    c.exec("CREATE TABLE IF NOT EXISTS company_logo (kind TEXT PRIMARY KEY, png BLOB NOT NULL)");
}

std::optional<std::string> company_logo_png(storage::Db& c, std::string_view kind) {
    ensure_logo_table(c);
    auto st = c.prepare("SELECT png FROM company_logo WHERE kind = ?");
    st.bind(1, kind);
    if (!st.step() || st.is_null(0)) return std::nullopt;
    return st.text(0);  // the bytes as stored: a blob reads back unchanged
}

// Keeps 12 of the 40 digits. Both forms share this tag, so logo_image appends the kind to tell
// their ETags apart.
std::string logo_etag_of(std::string_view print_png) {
    return util::to_hex(util::sha1(print_png)).substr(0, 12);
}

std::string save_logo_tx(storage::Db& c, std::optional<int64_t> user_id,
                         const util::LogoForms& forms) {
    ensure_logo_table(c);
    const std::string etag = logo_etag_of(forms.print_png);
    storage::WriteTx tx(c);
    for (auto [kind, png] :
         {std::pair<std::string_view, std::string_view>{"screen", forms.screen_png},
          {"print", forms.print_png}}) {
        // Bound as text and cast, so the bytes are stored as a blob exactly as given.
        c.run(
            "INSERT INTO company_logo(kind, png) VALUES(?, CAST(? AS BLOB)) "
            "ON CONFLICT(kind) DO UPDATE SET png = excluded.png",
            kind, png);
    }
    storage::set_setting(c, "logo_etag", etag);
    storage::write_audit(c, user_id, "company_logo_upload", "company_logo", 0, etag);
    tx.commit();
    return etag;
}

void delete_logo_tx(storage::Db& c, std::optional<int64_t> user_id) {
    ensure_logo_table(c);
    storage::WriteTx tx(c);
    // Read before the delete, as the audit row needs the tag that is about to go.
    const std::string was = storage::setting_text(c, "logo_etag", "none");
    c.run("DELETE FROM company_logo");
    storage::delete_setting(c, "logo_etag");
    storage::write_audit(c, user_id, "company_logo_delete", "company_logo", 0, was);
    tx.commit();
}

}  // namespace qm::access
