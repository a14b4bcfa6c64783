// The data of the reservation pages: the booking form `guest_reservation_new.html` and the
// tracking page `guest_reservation_status.html`. Every text from the shop or the guest is
// put in as text by the templates; what a page's script reads is JSON escaped for a
// <script> element.
//
// Thread-safety: plain functions over their arguments.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/i18n.h"
#include "storage/db.h"
#include "storefront/guest_view.h"

namespace qm::storefront {

// The shop's wall clock now as "YYYY-MM-DDTHH:MM" (a date-time input's form), none when
// the stored zone is unusable.
std::optional<std::string> guest_local_now_text(storage::Db& c);

nlohmann::json reservation_booking_page_data(const app::Translations& tr,
                                             const std::vector<app::Language>& langs,
                                             const nlohmann::json& settings,
                                             const std::optional<std::string>& local_now,
                                             const GuestPageContext& p);

// `status` is the public record; `token` the lower-cased token of the page's own address.
nlohmann::json reservation_status_page_data(const app::Translations& tr,
                                            const std::vector<app::Language>& langs,
                                            const nlohmann::json& settings,
                                            const nlohmann::json& status, const std::string& token,
                                            const GuestPageContext& p);

}  // namespace qm::storefront
