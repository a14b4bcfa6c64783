// The data of the expense pages (the register with this month's totals, the form) and of
// the employee pages (the register, the record with its payment forms and history), built
// from the domain's records; the handlers add titles and translated account names.
//
// A form shown again after a refusal gets what was typed (`typed`, field → text as posted)
// and the reason beside the field it is about (`errors`, field → text).
//
// Thread-safety: plain functions over the connection they are given.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "storage/db.h"

namespace qm::money {

// The first day of the shop's current month, "YYYY-MM-01".
std::string month_start(storage::Db& c);

// The newest 200 expenses, salaries and bonuses (any status) with their account, money
// account, party and employee names; `totals`: the posted ones since `month_start` per
// account code, largest first.
nlohmann::json expenses_view(storage::Db& c);

// The expense form: money accounts (the picker; the typed one or the first cash account
// chosen), expense accounts (active, of type Expense, but the cost-of-goods ones), active
// parties, active employees with their salary figures this month, the branches when there
// is more than one, and what was typed.
nlohmann::json expense_new_view(storage::Db& c, const nlohmann::json& typed,
                                const nlohmann::json& errors);

// Every employee, active first, then by name, with the latest salary's date, the salaries
// of this month and the advance still owed.
nlohmann::json employees_view(storage::Db& c);

// The employee form (none: a new employee) and, for an existing one, its payment history
// newest first, totals per kind, the advance owed, this month's salary figures, the money
// accounts and the salary, advance, bonus and termination forms. `open` names the form a
// refusal came back to ("edit", "pay", "adv", "bon", "term"), whose fields are `typed` and
// whose reason is in `errors`. 404 "Employee not found" for a missing one.
nlohmann::json employee_edit_view(storage::Db& c, std::optional<int64_t> id, std::string_view open,
                                  const nlohmann::json& typed, const nlohmann::json& errors);

// Which field of a form a refusal is about: the first entry whose text begins the detail
// (or, when it starts with a blank, appears in it); "form" when none does.
struct RefusalField {
    const char* text;
    const char* field;
};
std::string refused_field(std::string_view detail, std::span<const RefusalField> table);

}  // namespace qm::money
