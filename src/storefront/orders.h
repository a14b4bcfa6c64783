// Guest orders: an order from the storefront (pickup or delivery) or from the QR table menu
// (dine-in) is an ordinary open till check with its lines, plus one `guest_order` row that
// says where it came from and how far staff have taken it. Nothing is paid, drawn from
// stock or posted when it arrives; the check is locked and hidden from the till (the
// checks' own guest-order lock) until a member of staff accepts it, and it completes only
// when the till closes the check into a sale.
//
// The guest's browser invents a version-4 UUID and sends it with the order; only its
// SHA-256 digest is stored, the same token makes a retry answer the first order, and the
// public status is read through a URL that holds the token.
//
// Refusals are qm::HttpError with a {"code": ...} detail (the pages map the codes to
// texts). Every refusal writes nothing: creation, accept, stage and reject each run in one
// immediate write transaction, so the stock test and the insertion, or two decisions by
// two members of staff, never interleave.
//
// Thread-safety: plain functions over the caller's connection.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db.h"

namespace qm::storefront {

enum class OrderChannel { guest, qr_menu };
const char* channel_name(OrderChannel ch);

// At most this many orders of one client address may hold stock while awaiting.
inline constexpr size_t kMaxOpenOrdersPerClient = 5;

// The lowercase hex SHA-256 of the trimmed, lower-cased token; none unless the token is a
// version-4 UUID (8-4-4-4-12 hex digits, the third group starting with "4", the fourth
// with 8, 9, a or b).
std::optional<std::string> guest_token_hash(std::string_view token);
// A text member trimmed and cut to `limit` characters; any other value is "".
std::string guest_text(const nlohmann::json& value, size_t limit);
// "G-" and the id zero-padded to five digits.
std::string guest_order_ref(int64_t id);

// `guest_order_awaiting_timeout_minutes`, 5 to 1440; 30 when missing or out of range.
int guest_order_awaiting_timeout_minutes(storage::Db& c);
// Expires at most one batch (1..100) of orders left awaiting past the timeout: each is
// marked rejected with resolution "expired" (guarded on its still awaiting) and its check
// voided with a control row and an audit row. Inside a caller's transaction it is a
// savepoint of it; on its own it takes the write lock first (BEGIN IMMEDIATE), and it only
// does so when an overdue order exists, so a page load that finds none never writes.
int expire_awaiting_guest_orders(storage::Db& c, int limit = 100);

// The signed-in guest of a storefront order: the order carries the opaque id, and the
// account's name (when it has one) and verified phone instead of what was typed.
struct GuestAccount {
    std::string id, display_name, phone;
};

struct NewOrder {
    OrderChannel channel = OrderChannel::guest;
    std::string slug;
    std::string body;  // the request body as sent
    std::optional<GuestAccount> account;
    // Orders of the same client address that may still hold stock (their ids); more than
    // kMaxOpenOrdersPerClient of them still awaiting refuses a new one.
    std::vector<int64_t> client_orders;
};
struct PlacedOrder {
    bool trap = false;  // the honeypot was filled in: answered as accepted, nothing stored
    bool retry = false;
    int64_t id = 0;
    std::string order_ref, status_url, token;
};
// The whole creation after the tenant, the account and the client's rate limit: the body,
// the trap, the token, a retry, the settings, the cart priced on the server and tested as
// a whole against stock, and the check, its lines and the order in one transaction.
PlacedOrder create_guest_order(storage::Db& c, const NewOrder& in);

// The public status record of a token: order_ref, status, fulfillment_type, table_label,
// submitted_at, total_tmt (never a name, phone or address). None for a malformed or unknown
// token, or one of another channel when `only` names one.
std::optional<nlohmann::json> guest_status_payload(storage::Db& c, std::string_view token,
                                                   std::optional<OrderChannel> only = {});
// The channel of a token's order; none when malformed or unknown.
std::optional<OrderChannel> guest_order_channel(storage::Db& c, std::string_view token);

// ---- the staff queue -------------------------------------------------------------------

// {"orders": [...]} of one filter ("awaiting", "accepted", "rejected", "expired"; anything
// else 400 {"code": "bad_guest_order_status"}), the newest 100 first, with their lines
// read in two queries for the whole list.
nlohmann::json guest_order_queue(storage::Db& c, std::string_view status);
// Returns the check id, now an ordinary open check of the till.
int64_t accept_guest_order(storage::Db& c, int64_t user, int64_t order_id);
// `stage` is "preparing", "ready" or "dispatched" (the caller refuses anything else).
void stage_guest_order(storage::Db& c, int64_t user, int64_t order_id, const std::string& stage);
void reject_guest_order(storage::Db& c, int64_t user, int64_t order_id);

}  // namespace qm::storefront
