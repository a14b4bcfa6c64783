// The till page: one screen for the cashier (menu, open checks, tables, payment, day) whose
// script talks to the check, floor, day and menu JSON routes. The page itself carries only
// what those routes do not answer: the money accounts a payment may go to, whether a till
// day is open, and the translated messages the script shows.
#pragma once

#include <nlohmann/json.hpp>

#include "storage/db.h"

namespace qm::app {
class App;
struct Ctx;
}  // namespace qm::app

namespace qm::fnb {

// The page's data: `accounts` (active money accounts with balances, by kind then code),
// `day_open`, `can_manage` (admin or manager) and `i18n_json` (key to text, the request's
// language) for the script.
nlohmann::json till_view(app::Ctx& ctx, storage::Db& c);

void register_till_page(app::App& app);

}  // namespace qm::fnb
