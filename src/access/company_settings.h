// The company's own settings: its identity (name, city, address, time zone, phones) and
// the switches and limits of the guest storefront, saved together in one transaction with
// one audit row that records what changed; and the company logo, kept in two forms (a
// colour one for screens, a black-and-white one for receipt printers) in `company_logo`.
//
// What the storefront values mean, and the functions that check them, are the
// storefront's (storefront/settings.h); this file only applies them to the form.
//
// Thread-safety: plain functions over the caller's connection.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/db.h"
#include "util/images.h"

namespace qm::access {

// The keys the settings form saves, in the order they are saved.
inline constexpr std::array<std::string_view, 15> kCompanyKeys = {
    "shop_name",
    "shop_city",
    "shop_address",
    "shop_timezone",
    "shop_phone1",
    "shop_phone2",
    "guest_enabled",
    "guest_accepting_orders",
    "guest_order_open_time",
    "guest_order_close_time",
    "guest_delivery_enabled",
    "guest_delivery_origin_latitude",
    "guest_delivery_origin_longitude",
    "guest_delivery_radius_km",
    "guest_reservations_enabled",
};

// The form as posted: field name → raw text; a field that was not sent (an unticked
// checkbox) is simply absent and counts as empty.
using CompanyForm = std::map<std::string, std::string>;
// Key → text to store, in kCompanyKeys order.
using CompanyValues = std::vector<std::pair<std::string, std::string>>;

// Checks the form in this order and answers the values to store, or refuses with 400 and
// the first failure: "shop_name is required"; "shop_timezone must be an IANA timezone";
// "both Guest order hours are required"; "Guest order hours must be HH:MM"; "Guest
// opening and closing times must differ"; "Guest delivery zone is invalid"; "Guest
// delivery zone is required". Texts are trimmed, the zone normalised (empty is the
// default), the four switches stored as "1" or "0", the delivery circle as decimal text
// rounded, or three empty texts without a circle.
CompanyValues company_values(const CompanyForm& form);

// Saves the form in one write transaction of its own: refuses 409
// {"code":"guest_location_routing_required"} when the storefront is switched on while
// the shop has not exactly one real store; runs `ensure_slug` (so the storefront's public
// address exists once it is published); upserts the fifteen keys; writes the audit row
// "company_settings_update" whose notes are compact JSON with sorted keys:
// {"changed_keys":[...],"guest_changes":{key:{"from":old or null,"to":new}}}.
// Returns the keys whose stored value changed, sorted. Nothing is saved on any refusal.
std::vector<std::string> save_company_settings_tx(
    storage::Db& c, std::optional<int64_t> user_id, const CompanyForm& form,
    const std::function<void(storage::Db&)>& ensure_slug);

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
