/*
 * Turns a request body into tenders and decides whether they may settle a sale. Reading tests only
 * shape and type; checked_tenders then judges methods, ranges, credit and the sum against a total
 * such as sale_total_of gives. Every refusal leaves as an HttpError, so a caller that gets a list
 * back can post it as it stands. The checks run in a fixed order, and the first that fails decides
 * the answer.
 */
#include "trade/tenders.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "http/json_read.h"
#include "util/errors.h"
#include "util/money.h"
#include "util/text.h"

namespace qm::trade {

using nlohmann::json;

namespace {

[[noreturn]] void refuse_json(int status, const json& detail) {
    throw HttpError::json(status, detail.dump());
}

[[noreturn]] void bad_tender() {
    refuse_json(400, {{"code", "bad_tender"}});
}

}  // namespace

std::vector<TenderInput> read_tenders(const json& body) {
    std::vector<TenderInput> out;
    // No tenders is not an error here: an empty list reaches checked_tenders, where it matches
    // only a total that rounds to zero.
    if (!body.is_object()) return out;
    auto pays = body.find("payments");
    if (pays == body.end() || pays->is_null()) return out;
    if (!pays->is_array()) bad_tender();
    if (pays->size() > kMaxTenders)
        refuse_json(400, {{"code", "too_many_tenders"}, {"max", kMaxTenders}});
    for (const auto& p : *pays) {
        if (!p.is_object()) bad_tender();
        TenderInput t;
        // The method is read before the amount because the refusal of a bad amount depends on it.
        auto method = p.find("method");
        if (method != p.end() && !method->is_null()) {
            if (!method->is_string()) bad_tender();
            t.method = util::trim(method->get<std::string>());
        }
        const auto amount = http::number_member(p, "amount");
        if (amount.present && !amount.value) {
            // A tip that is not a number is refused as a tip; any other amount as a tender.
            if (t.method == "tip") throw HttpError(400, "Tip amount must be a positive number");
            bad_tender();
        }
        t.amount = amount.value.value_or(0.0);
        const auto account = http::int_member(p, "account_id");
        if (account.present && !account.value) bad_tender();
        t.account_id = account.value;
        out.push_back(std::move(t));
    }
    return out;
}

std::optional<double> read_cash_received(const json& body) {
    if (!body.is_object()) return std::nullopt;
    const auto cash = http::number_member(body, "cash_received");
    if (cash.present && !cash.value) throw HttpError(400, "Cash received must be a number");
    return cash.value;
}

double sale_total_of(const NewSale& sale) {
    // Left unrounded; checked_tenders rounds. Lines of 2 × 3.50 − 0.50 and 1 × 4.00 with a sale
    // discount of 1.00 give −1.00 + 6.50 + 4.00 = 9.50.
    double total = -sale.discount_total;
    for (const auto& l : sale.lines)
        total += l.qty * l.unit_price - l.discount;
    return total;
}

std::vector<TenderInput> checked_tenders(storage::Db& c, int64_t customer_id, double total,
                                         const std::vector<TenderInput>& tenders,
                                         std::optional<double> cash_received) {
    static const std::set<std::string, std::less<>> kMethods = {"cash", "card", "bank", "tip",
                                                                "credit"};
    if (tenders.size() > kMaxTenders)
        refuse_json(400, {{"code", "too_many_tenders"}, {"max", kMaxTenders}});
    std::vector<TenderInput> out;
    bool credit = false;
    double tendered = 0;
    for (const auto& t : tenders) {
        if (!kMethods.count(t.method))
            throw HttpError(400, "Unknown payment method '" + t.method + "'");
        if (t.method == "tip") {
            // NaN compares false with everything, so the range tests alone would let it through.
            if (!std::isfinite(t.amount) || t.amount <= 0 || t.amount > kMaxSaleAmount)
                throw HttpError(400, "Tip amount must be a positive number");
            out.push_back(t);
            // Skips the sum below, so a tip can't cover part of the total.
            continue;
        }
        if (!std::isfinite(t.amount) || t.amount < 0 || t.amount > kMaxSaleAmount) bad_tender();
        // Dropped before the credit flag is set, so a credit tender of 0 doesn't refuse a walk-in
        // sale.
        if (t.amount == 0) continue;
        credit = credit || t.method == "credit";
        tendered += t.amount;
        out.push_back(t);
    }
    // The walk-in customer is looked up only when credit is used.
    if (credit && walk_in_customer_id(c) == customer_id)
        refuse_json(400, {{"code", "credit_not_allowed"}});
    const double due = util::round_cents(total);
    tendered = util::round_cents(tendered);
    // Rounding first clears the binary residue of adding doubles: 3.33 + 3.33 + 3.34 meets 10.00,
    // while 9.99 is refused.
    if (std::fabs(tendered - due) > util::kTenderTolerance)
        refuse_json(409, {{"code", "payments_total_mismatch"},
                          {"check_total", due},
                          {"payments_total", tendered}});
    // Only the range is tested, with 0 allowed; the figure isn't compared with the cash tenders.
    if (cash_received &&
        (std::isnan(*cash_received) || *cash_received < 0 || !(*cash_received <= kMaxSaleAmount)))
        throw HttpError(400, "Cash received must be a positive number");
    return out;
}

}  // namespace qm::trade
