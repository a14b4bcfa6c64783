// The receipts' fields on the company settings form: the roll the till's printer takes and
// whether every sale's receipt is printed at once.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "storage/settings.h"
#include "trade/module.h"
#include "trade/receipt.h"
#include "util/errors.h"
#include "util/text.h"

namespace qm::trade {

namespace {

using Block = app::CompanySettingsBlock;

Block::Values values(const Block::Fields& form) {
    auto given = [&](const char* key) {
        auto it = form.find(key);
        return it == form.end() ? std::string() : util::trim(it->second);
    };
    // 80 mm unless the shop's printer takes 58 mm.
    std::string paper = given("receipt_paper");
    if (paper.empty()) paper = std::string(kReceiptPapers[0]);
    if (std::find(std::begin(kReceiptPapers), std::end(kReceiptPapers), paper) ==
        std::end(kReceiptPapers))
        throw HttpError(400, "receipt_paper must be 80 or 58");
    return {{"receipt_paper", paper},
            {"receipt_auto_print", storage::is_on(given("receipt_auto_print")) ? "1" : "0"}};
}

void page(storage::Db&, const std::map<std::string, std::string>& settings, nlohmann::json& data) {
    auto stored = [&](const char* key) {
        auto it = settings.find(key);
        return it == settings.end() ? std::string() : util::trim(it->second);
    };
    data["receipt"] = {{"paper_58", stored("receipt_paper") == "58"},
                       {"auto_print", storage::is_on(stored("receipt_auto_print"))}};
}

}  // namespace

const app::CompanySettingsBlock& receipt_settings_block() {
    static const Block block = [] {
        Block b;
        b.keys = {"receipt_paper", "receipt_auto_print"};
        b.values = values;
        b.page = page;
        return b;
    }();
    return block;
}

}  // namespace qm::trade
