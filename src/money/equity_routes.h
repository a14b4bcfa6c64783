// The shareholder page and the equity forms (split, capital, dividends).
#pragma once

#include "app/app.h"

namespace qm::money {

void register_equity_routes(app::App& app);

}  // namespace qm::money
