// The report workbooks' downloads.
#pragma once

#include <string>

#include "storage/db.h"

namespace qm::app {
class App;
struct Ctx;
}  // namespace qm::app

namespace qm::reports {

void register_export_routes(app::App& app);

// The consolidated workbook's period from the query: `start` (first of the month), `end`
// (today), `as_of` (the end), each a real day; an end before the start is refused.
struct AllPeriod {
    std::string start, end, as_of;
};
AllPeriod all_period(const app::Ctx& ctx, storage::Db& c);
std::string all_file_name(const AllPeriod& p);

}  // namespace qm::reports
