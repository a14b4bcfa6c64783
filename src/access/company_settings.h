// The company's own settings: its identity (name, city, address, time zone, phones) and
// the fields later modules add to the form (the storefront's switches and limits), saved
// together in one transaction with one audit row that records what changed; and the
// company logo, kept in two forms (a colour one for screens, a black-and-white one for
// receipt printers) in `company_logo`.
//
// What an added field means, and how it is checked, is its module's
// (app::CompanySettingsBlock); this file only runs the blocks with its own fields.
//
// Thread-safety: plain functions over the caller's connection.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/module.h"
#include "storage/db.h"
#include "util/images.h"

namespace qm::access {

// The form's own keys, in the order they are saved (the blocks' keys follow).
inline constexpr std::array<std::string_view, 6> kCompanyKeys = {
    "shop_name", "shop_city", "shop_address", "shop_timezone", "shop_phone1", "shop_phone2",
};

using CompanySettingsBlocks = std::vector<app::CompanySettingsBlock>;

// The form as posted: field name → raw text; a field that was not sent (an unticked
// checkbox) is simply absent and counts as empty.
using CompanyForm = std::map<std::string, std::string>;
// Key → text to store: the form's own keys, then each block's, in order.
using CompanyValues = std::vector<std::pair<std::string, std::string>>;

// Every key the form saves: its own, then each block's.
std::vector<std::string> company_keys(const CompanySettingsBlocks& blocks);

// Checks the form in this order and answers the values to store, or refuses with 400 and
// the first failure: "shop_name is required"; "shop_timezone must be an IANA timezone";
// then each block's checks. Texts are trimmed, the zone normalised (empty is the default).
CompanyValues company_values(const CompanyForm& form, const CompanySettingsBlocks& blocks);

// Saves the form in one write transaction of its own: runs each block's check (which may
// refuse, as the storefront refuses 409 {"code":"guest_location_routing_required"} when
// it is switched on while the shop has not exactly one real store); runs `ensure_slug`
// (so the storefront's public address exists once it is published); upserts every key;
// writes the audit row "company_settings_update" whose notes are compact JSON with sorted
// keys: {"changed_keys":[...],"guest_changes":{key:{"from":old or null,"to":new}}} for
// the changed keys among shop_timezone and the blocks' audited ones. Returns the keys whose
// stored value changed, sorted. Nothing is saved on any refusal.
std::vector<std::string> save_company_settings_tx(
    storage::Db& c, std::optional<int64_t> user_id, const CompanyForm& form,
    const CompanySettingsBlocks& blocks, const std::function<void(storage::Db&)>& ensure_slug);

// The page's values of every block (added to `page`).
void add_company_blocks_page(storage::Db& c, const CompanySettingsBlocks& blocks,
                             const std::map<std::string, std::string>& settings,
                             nlohmann::json& page);

// ---- the logo -----------------------------------------------------------------------

inline constexpr std::string_view kLogoKinds[] = {"screen", "print"};

// The logo table, created when missing (every use of the logo calls it).
void ensure_logo_table(storage::Db& c);

// The PNG of one kind ("screen" or "print"), or none when the shop has no logo.
std::optional<std::string> company_logo_png(storage::Db& c, std::string_view kind);

// The cache tag of a logo: the first 12 hexadecimal characters of the SHA-1 of its print
// form.
std::string logo_etag_of(std::string_view print_png);

// Replaces both forms and `logo_etag` in one write transaction with the audit row
// "company_logo_upload" (notes: the new tag). Returns the tag.
std::string save_logo_tx(storage::Db& c, std::optional<int64_t> user_id,
                         const util::LogoForms& forms);

// Deletes both forms and `logo_etag` in one write transaction with the audit row
// "company_logo_delete" (notes: the tag that was removed, or "none").
void delete_logo_tx(storage::Db& c, std::optional<int64_t> user_id);

}  // namespace qm::access
