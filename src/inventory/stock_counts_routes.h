// The HTTP handlers of the stock counts: the list, the count form and its JSON saves, the
// completion, the document page, the reversal and the form's "load all items" list.
#pragma once

namespace qm::app {
class App;
}

namespace qm::inventory {

// /stock-counts..., /api/warehouse-stock (management roles, section warehouse).
void register_stock_count_routes(app::App& app);

}  // namespace qm::inventory
