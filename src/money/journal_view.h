// The data of the journal page: the form of a new entry (blank, or as typed when a save
// was refused) and the newest entries with their lines. The handlers in
// journal_routes.cpp add the title and the user's rights.
//
// Thread-safety: plain functions over the connection they are given.
#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "money/journal.h"
#include "storage/db.h"

namespace qm::money {

// The form as typed, every field as text: what a refused save shows again.
struct JournalTyped {
    struct Line {
        std::string coa_code, account_id, debit, credit;
    };
    std::string doc_date, memo;
    std::vector<Line> lines;
    std::string error;  // the refusal, shown above the form
};

// The shown name of a chart account: (code, stored name) to the label in the page's
// language.
using CoaLabel = std::function<std::string(const std::string& code, const std::string& name)>;

// `rows` (the newest 200 entries), `coas` and `accounts` of the pickers, `form` (the typed
// form, or a blank one dated today with two lines when `typed` is null) and `blank_line`
// (the line the page adds).
nlohmann::json journal_view(storage::Db& c, const JournalTyped* typed, const CoaLabel& label);

}  // namespace qm::money
