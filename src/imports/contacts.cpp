/*
 * Imports parties from a workbook in two steps. check_contacts reads the sheet, separates problem
 * rows from usable ones and writes the usable ones to a JSON plan. confirm_contacts_in_tx takes
 * that plan back as text, validates it afresh, creates the parties that do not exist yet, rebuilds
 * the ledger and records an audit entry. Both steps recognise an existing party by its type plus
 * folded name, looked up through parties_by_name. The second step throws on the first bad row, so
 * its caller must hold one transaction around it.
 */
#include "imports/contacts.h"

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>

#include "reports/gl_rebuild.h"
#include "storage/connection.h"
#include "trade/parties.h"
#include "util/errors.h"
#include "util/money.h"
#include "util/text.h"

namespace qm::imports {

using nlohmann::json;

const std::vector<ImportColumn> kContactColumns = {
    {"type", "type (C/S)", "тип (C/S)", "görnüş (C/S)", true},
    {"name", "name", "название", "ady", true},
    {"phone", "phone", "телефон", "telefon", false},
    {"address", "address", "адрес", "salgy", false},
    {"tax_id", "tax_id", "инн", "snn", false},
    {"opening_balance", "opening_balance", "нач_баланс", "başlangyç_balans", false},
};

namespace {

constexpr double kMaxBalance = 1e12;

// Existing parties by type and folded name.
std::map<std::pair<std::string, std::string>, int64_t> parties_by_name(storage::Db& c) {
    std::map<std::pair<std::string, std::string>, int64_t> out;
    // Ordered by id because try_emplace keeps the first entry: when two parties share a type and
    // folded name, the lowest id wins.
    storage::Stmt s(c, "SELECT id, type, name FROM party ORDER BY id");
    while (s.step())
        out.try_emplace({s.text(1), util::fold(util::trim(s.text(2)))}, s.i64(0));
    return out;
}

std::string ln(size_t r) {
    // Grid index 0 is the header, which a spreadsheet shows as row 1, so index 4 is reported as
    // row 5.
    return std::to_string(r + 1);
}

}  // namespace

std::string party_type(const CellValue& v) {
    const std::string folded = util::fold(cell_text(v));
    if (folded.empty()) return "C";
    // rfind at position 0 is a starts-with test on whole strings; comparing one char would see
    // only the first byte of "п" or "ü".
    for (const char* s : {"s", "п", "ü", "u"})
        if (folded.rfind(s, 0) == 0) return "S";
    if (folded[0] == 'b') return "B";
    return "C";
}

ContactsCheck check_contacts(storage::Db& c, const Workbook& book, const Tr& t) {
    ContactsCheck out;
    const SheetGrid& sheet = import_sheet(book, {"Contacts", "Контакты", "Kontaktlar"});
    if (sheet.rows.size() < 2) {
        out.fatal.push_back(t("cimp.e_empty", {}));
        return out;
    }
    std::map<std::string, size_t> col;
    // A heading that appears twice keeps its leftmost column.
    for (size_t i = 0; i < sheet.rows[0].size(); ++i)
        if (auto k = column_key(kContactColumns, sheet.rows[0][i]); !k.empty())
            col.try_emplace(k, i);
    // Only the name column is compulsory; without a type column the empty cell makes each row "C".
    if (!col.count("name")) {
        out.fatal.push_back(t("cimp.e_header", {}));
        return out;
    }
    if (sheet.cut) out.notes.push_back(t("oimp.w_cut", {}));
    auto cell = [&](size_t r, const char* key) -> const CellValue& {
        // Static because the lambda returns a reference, which must outlive the call.
        static const CellValue empty;
        auto it = col.find(key);
        return it == col.end() ? empty : sheet.at(r, it->second);
    };
    const auto existing = parties_by_name(c);
    std::map<std::pair<std::string, std::string>, size_t> seen;
    json rows = json::array();
    for (size_t r = 1; r < sheet.rows.size(); ++r) {
        // Only recognised columns count, so a remark in some other column does not turn an empty
        // line into a row.
        bool blank = true;
        for (const auto& [k, i] : col)
            if (!cell_text(sheet.at(r, i)).empty()) blank = false;
        if (blank) continue;
        std::vector<std::string> problems;
        const std::string name = util::utf8_prefix(cell_text(cell(r, "name")), 200);
        if (name.empty()) problems.push_back(t("oimp.e_name", {{"ln", ln(r)}}));
        const std::string type = party_type(cell(r, "type"));
        bool given = false;
        // `given` tells an empty cell, which ends up as 0, from one that holds something
        // unreadable, which is a problem.
        auto bal = cell_number(cell(r, "opening_balance"), &given);
        if (given && (!bal || std::fabs(*bal) > kMaxBalance))
            problems.push_back(t("cimp.e_balance", {{"ln", ln(r)}}));
        std::optional<int64_t> found;
        if (!name.empty()) {
            // Type is part of the key: "Tea" as C in row 2 and "TEA" as C in row 5 clash, while
            // "Tea" as S does not. The row is remembered even if its balance was refused.
            const auto key = std::make_pair(type, util::fold(name));
            if (auto it = existing.find(key); it != existing.end()) found = it->second;
            auto [it, first] = seen.try_emplace(key, r);
            if (!first)
                problems.push_back(
                    t("oimp.e_dup", {{"ln", ln(r)}, {"name", name}, {"first", ln(it->second)}}));
        }
        if (!problems.empty()) {
            out.notes.insert(out.notes.end(), problems.begin(), problems.end());
            continue;
        }
        (found ? out.exist_n : out.new_n)++;
        // Existing parties stay in the plan so the preview can show them; `existing_id` is not
        // read at confirmation, which looks the party up again.
        rows.push_back({{"row", r + 1},
                        {"type", type},
                        {"name", name},
                        {"phone", util::utf8_prefix(cell_text(cell(r, "phone")), 60)},
                        {"address", util::utf8_prefix(cell_text(cell(r, "address")), 300)},
                        {"tax_id", util::utf8_prefix(cell_text(cell(r, "tax_id")), 60)},
                        {"balance", util::round_cents(bal.value_or(0))},
                        {"existing_id", found ? json(*found) : json(nullptr)}});
    }
    // With no usable row the notes become the fatal list, so the caller still gets the reason for
    // each refused row.
    if (rows.empty()) {
        out.fatal = out.notes;
        if (out.fatal.empty()) out.fatal.push_back(t("cimp.e_none", {}));
        out.notes.clear();
        return out;
    }
    out.plan_json = json{{"rows", std::move(rows)}}.dump();
    return out;
}

ContactsDone confirm_contacts_in_tx(storage::Db& c, std::optional<int64_t> user_id,
                                    const std::string& plan_json, const Tr& t) {
    json plan = json::parse(plan_json, nullptr, false);
    // Parsing without exceptions yields a discarded value for bad JSON, which fails the is_object
    // test and gets the same 400.
    if (!plan.is_object() || !plan.contains("rows") || !plan["rows"].is_array())
        throw HttpError(400, t("oimp.e_plan", {}));
    if (plan["rows"].empty()) throw HttpError(400, t("oimp.e_nothing", {}));
    ContactsDone done;
    const auto existing = parties_by_name(c);
    for (const auto& row : plan["rows"]) {
        if (!row.is_object()) throw HttpError(400, t("oimp.e_plan", {}));
        auto text = [&](const char* k) {
            return row.contains(k) && row[k].is_string() ? util::trim(row[k].get<std::string>())
                                                         : std::string();
        };
        const std::string r = row.contains("row") && row["row"].is_number_integer()
                                  ? std::to_string(row["row"].get<int64_t>())
                                  : "?";
        trade::NewParty p;
        p.type = text("type");
        p.name = text("name");
        if ((p.type != "C" && p.type != "S" && p.type != "B") || p.name.empty())
            throw HttpError(400, t("oimp.e_stale", {{"ln", r}, {"what", "type/name"}}));
        // Created since the preview (or named twice): left alone, as the preview said.
        if (existing.count({p.type, util::fold(p.name)})) continue;
        p.phone = text("phone");
        p.address = text("address");
        p.tax_id = text("tax_id");
        double bal = row.contains("balance") && row["balance"].is_number()
                         ? row["balance"].get<double>()
                         : 0;
        if (!std::isfinite(bal) || std::fabs(bal) > kMaxBalance)
            throw HttpError(400, t("oimp.e_stale", {{"ln", r}, {"what", "opening_balance"}}));
        // The magnitude: what a customer owes, or what the shop owes a supplier.
        p.opening_balance_tmt = std::fabs(bal) > 0.001 ? std::fabs(bal) : 0;
        trade::create_party_in_tx(c, user_id, p);
        ++done.created;
        // Tests the stored amount: -250 was turned into 250 and counts, 0.0005 was turned into 0
        // and does not.
        if (p.opening_balance_tmt > 0) ++done.with_bal;
    }
    // One rebuild after the loop covers the new opening balances together; a failed soundness
    // check throws, so the caller does not reach its commit.
    reports::rebuild_gl_from_sources(c);
    try {
        reports::assert_gl_rebuild_sound(c);
    } catch (const HttpError& e) {
        throw HttpError(400, t("cimp.e_books", {{"reason", e.detail()}}));
    }
    storage::write_audit(c, user_id, "contacts_import", "party", 0,
                         std::to_string(done.created) + " created, " +
                             std::to_string(done.with_bal) + " with balance");
    return done;
}

}  // namespace qm::imports
