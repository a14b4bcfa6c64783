// The data of the till day's pages (fnb_day.html, fnb_z.html).
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>

#include "storage/db.h"

namespace qm::fnb {

// The day page: `sess` (the open session with its shop-local times and opener, or null),
// `fig` (its figures, or null), `open_checks`, `recent` (the last closed days), `can_close`.
// For a user who cannot close, `fig` and `recent` hold nothing of the cash side: no cash
// tenders, cash tips or cash refunds, no other tenders (whose difference from the sales is
// the cash part), no expected cash, drift, count or over/short.
nlohmann::json day_view(storage::Db& c, bool can_close);

// The Z report: `sess`, `fig` (computed up to now for a session still open), `opener`.
// 404 "session not found".
nlohmann::json z_view(storage::Db& c, int64_t session_id);

}  // namespace qm::fnb
