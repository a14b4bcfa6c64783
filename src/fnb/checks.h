// The till's open checks (tabs): a check is opened for a table or a takeaway order, priced
// lines are added, edited and voided while it is open, and it is finally closed into one
// sale or voided as a whole.
//
// The server prices every line itself: the client names an item and its modifiers, never a
// price. A line keeps the item's price when it was added (`base_unit_price_tmt`) and the
// unit price after its modifiers (`computed_unit_price_tmt`); each chosen modifier is kept
// on the line as a snapshot (label, price, mode as they were when chosen), so a later edit
// of the modifier changes a line only when the line itself is edited.
//
// What stays true of a check:
//   - its total is Σ qty × computed unit price over its lines that are not voided, and every
//     answer about it uses that one formula (check_totals);
//   - lines change only while it is open, never while a guest order holds it awaiting, and
//     every amount taken off it (a line voided, a quantity lowered) has its row in the
//     control log `void_comp_log`;
//   - a closed check names its sale, whose idempotency key is "fnb-check-<id>": at most one
//     live sale exists per check, whoever closes it and however often.
//
// Refusals are qm::HttpError: a plain text, or a JSON detail {"code": ...} that the till
// maps to a translated message. Every refusal writes nothing. Functions ending in `_in_tx`
// run inside the caller's write transaction and never commit; the others own theirs.
// Thread-safety: plain functions over the caller's connection.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "storage/db.h"
#include "trade/sales.h"

namespace qm::fnb {

// The sale key of a check: "fnb-check-" and the check id.
std::string check_sale_ref(int64_t check_id);

// The longest void or refund reason kept (longer ones are cut).
inline constexpr size_t kMaxReason = 120;

// A refusal the till maps to a message: a whole object as the detail (a bare code is
// qm::refuse_code).
[[noreturn]] void refuse_json(int status, const nlohmann::json& detail);

// ---- pricing ---------------------------------------------------------------------------

struct ModifierSnapshot {
    int64_t modifier_id = 0;
    std::string label;
    double price_tmt = 0;  // a delta or an absolute price, by the mode
    std::string pricing_mode;
};
struct PricedLine {
    double unit_price = 0;
    std::vector<ModifierSnapshot> snapshots;  // in the order chosen, each modifier once
};
// Prices one unit of the item with the chosen modifiers and checks the choice against the
// item's active groups. Refusals: 404 "item not found"; 400 {"code": "inactive_item"},
// "bad_modifier" (not an option of an attached active group), "modifier_86" (switched off),
// "required_group" / "min_select" / "max_select" with the group's name in "group", and
// "absolute_conflict" (two absolute prices). The price starts from the absolute option or
// the item's retail price, adds every delta, and never goes below 0.
PricedLine price_and_validate_modifiers(storage::Db& c, int64_t item_id,
                                        const std::vector<int64_t>& modifier_ids);

struct CheckTotals {
    int64_t n_lines = 0;
    double total_tmt = 0;  // unrounded
};
// The one formula of a check's totals: its lines that are not voided, and Σ qty × computed
// unit price over them. Every answer about a check (list, detail, floor, line changes, the
// close) takes its totals from here.
CheckTotals check_totals(storage::Db& c, int64_t check_id);
// The same formula for queries over many checks at once, as SQL over the check's lines
// named `l`: join them with `ON l.check_id = <check> AND <kLiveCheckLineSql>`, group by the
// check and select kCheckTotalsSql (columns `n_lines` and `total_tmt`).
extern const char* const kLiveCheckLineSql;
extern const char* const kCheckTotalsSql;

// ---- checks and lines ------------------------------------------------------------------

struct NewCheck {
    std::optional<std::string> label, table_label;
    std::string order_type = "takeaway";  // "dine_in" or "takeaway"
    std::optional<int64_t> table_id;      // an active floor table; its label wins
};
// 400 for an unknown order type, 400 {"code": "unknown_table"} for a missing or inactive
// table, 409 {"code": "table_occupied"} when the table already has an open check.
int64_t open_check_in_tx(storage::Db& c, std::optional<int64_t> user, const NewCheck& in);

// {"checks": [...]} with `status` (any when empty), newest first, without the checks of
// guest orders awaiting acceptance.
nlohmann::json list_checks(storage::Db& c, const std::string& status);
// The check with every line (voided ones too) and its guest order; 404 "check not found".
nlohmann::json check_detail(storage::Db& c, int64_t check_id);

struct NewLine {
    int64_t item_id = 0;
    double qty = 1;  // a finite number above 0 (the caller has checked)
    std::vector<int64_t> modifier_ids;
    std::optional<std::string> notes;
};
struct LineEdit {
    std::optional<double> qty;                         // none: unchanged
    std::optional<std::vector<int64_t>> modifier_ids;  // none: the line's own, re-priced
    bool notes_given = false;
    std::optional<std::string> notes;
    std::string reason;  // kept on the control row when the quantity goes down
};
struct LineAnswer {
    int64_t line_id = 0;
    double computed_unit_price_tmt = 0;
    double total_tmt = 0;  // the check's new total
};
// Refusals common to the three: 404 "check not found" / "line not found"; 409 "check is
// not open"; 409 {"code": "guest_order_awaiting"}. Adding also refuses an item not listed
// for the till (400 {"code": "item_unavailable"}); editing refuses a voided line (409
// {"code": "line_voided"}). Pricing refusals as above.
LineAnswer add_line_in_tx(storage::Db& c, int64_t check_id, const NewLine& in);
// A lower quantity takes the difference off the check like a void of it: a control row
// (action "void", target "check_line") of removed qty × the unit price it had.
LineAnswer edit_line_in_tx(storage::Db& c, std::optional<int64_t> user, int64_t line_id,
                           const LineEdit& in);
// Voids the line with its control row; a line already voided is left as it is. Returns
// the check's new total. `reason` is the caller's checked, non-empty reason.
double void_line_in_tx(storage::Db& c, std::optional<int64_t> user, int64_t line_id,
                       const std::string& reason);

// ---- close, voids and refunds ----------------------------------------------------------

struct CloseRequest {
    std::optional<int64_t> customer_id;  // none: the walk-in customer
    std::vector<trade::TenderInput> payments;
    std::string notes;
    std::optional<double> cash_received;
};
struct ClosedCheck {
    int64_t sale_id = 0;
    std::string doc_no;
    double total_tmt = 0;
};
// Closes the check into one sale; safe to repeat (see the definition for how).
ClosedCheck close_check(storage::Db& c, std::optional<int64_t> user, int64_t check_id,
                        const CloseRequest& in);

// A manager's void of an open check with its control and audit rows; a reservation seated
// on it is cancelled with it. 409 {"code": "sale_posted"} when a sale under the check's
// key is already posted (the next close finishes that check instead).
void void_check_in_tx(storage::Db& c, std::optional<int64_t> user, int64_t check_id,
                      const std::string& reason);
// Reverses a sale of the open till session; returns its number.
std::string void_sale_in_tx(storage::Db& c, std::optional<int64_t> user, int64_t sale_id,
                            const std::string& reason);

struct Refund {
    int64_t return_id = 0;
    std::string doc_no;
    double total_tmt = 0;
};
// Refunds whole lines of a sale of any session through a credit note dated today, paid
// from the account the sale was paid into.
Refund refund_sale_lines_in_tx(storage::Db& c, std::optional<int64_t> user, int64_t sale_id,
                               const std::string& reason, const std::vector<int64_t>& line_ids);

// The reservation seated on the check (status "seated", unresolved) becomes "rejected"
// with resolution "cancelled", with its audit row; returns its id, or none.
std::optional<int64_t> cancel_seated_reservation_for_void(storage::Db& c, int64_t check_id,
                                                          std::optional<int64_t> user);

}  // namespace qm::fnb
