// Stores: the branches of a company and the shared cost centre.
//
// A store is a cost-centre tag. Warehouses, money accounts, users and every document row
// carry one (filled from the acting store by the store triggers). Branches are the rows
// with `is_shared` 0: listed, counted and offered as a user's home store. The one shared
// cost centre ("SHARED", `is_shared` 1) holds company-wide overheads; it is never listed,
// never counted towards multi-store mode and never anybody's store, so every lookup here
// that picks a store for a user leaves it out.
//
// Changes are `_in_tx` functions: the caller owns the write transaction, and each change
// writes its one audit row inside it. Refusals the page shows as a flash are FlashRefusal;
// the rest are HttpError (404 for an unknown store, 400 for a broken form).
//
// Thread-safety: plain functions over the caller's connection.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db.h"

namespace qm::access {

// A refusal of a settings form that the page answers with a danger flash (the translation
// key) and a redirect back; thrown inside the change's transaction, so nothing is kept.
class FlashRefusal : public std::runtime_error {
  public:
    explicit FlashRefusal(std::string key) : std::runtime_error(key), key_(std::move(key)) {}
    const std::string& key() const { return key_; }

  private:
    std::string key_;
};

struct StoreRow {
    int64_t id = 0;
    std::string code, name, address, phone;
    std::optional<double> daily_target_tmt, monthly_target_tmt;
    bool active = true;
};

// The branches (never the shared cost centre), active first, then by id; only the active
// ones when `active_only`.
std::vector<StoreRow> stores(storage::Db& c, bool active_only);
// The branch `id`, or nullopt when there is none (the shared cost centre is none).
std::optional<StoreRow> find_store(storage::Db& c, int64_t id);

// Store id → number of sales of any status; store id → number of active users.
std::map<int64_t, int64_t> sale_counts(storage::Db& c);
std::map<int64_t, int64_t> staff_counts(storage::Db& c);

// The id of the shared cost centre, creating it when missing (in the caller's transaction
// when there is one).
int64_t shared_store_id(storage::Db& c);

// A user's store as a form sends it: blank is no store; otherwise the id of an active
// branch, digits only. Anything else is refused with 400 "bad store": a fraction ("1.5"),
// a closed store, the shared cost centre and words included.
std::optional<int64_t> user_store_choice(storage::Db& c, std::string_view raw);

// The active branch with the lowest id other than `except`; where the users of a closed
// store go.
std::optional<int64_t> first_active_branch(storage::Db& c, std::optional<int64_t> except = {});

// The largest sales target, far beyond any real day or month of a shop.
inline constexpr double kMaxStoreTarget = 1e12;
// A sales target as typed: blank or not a number stores no target; a number below 0 or
// above kMaxStoreTarget is refused with 400 "<field> must not be negative" or "<field> is
// too large", and nothing is saved.
std::optional<double> parse_target(std::string_view field, std::string_view raw);

struct NewStore {
    std::string code, name, address, phone;
};
struct CreatedStore {
    int64_t id = 0;
    std::string code, warehouse_code;
};
// Inserts the branch (code trimmed and upper-cased, name, address and phone trimmed) and
// one active warehouse of the same name whose code is the store's code, else code-2, -3...
// the first no warehouse uses. Refuses "st.bad_input" for a blank code or name and "st.dup"
// for a code any store (the shared one included) already has.
CreatedStore create_store_in_tx(storage::Db& c, std::optional<int64_t> actor, const NewStore& in);

struct StoreEdit {
    std::string name, address, phone, daily_target_tmt, monthly_target_tmt;
};
// Saves a branch's name, address, phone and targets. 404 for an unknown store;
// "st.bad_input" for a blank name.
void save_store_in_tx(storage::Db& c, std::optional<int64_t> actor, int64_t id,
                      const StoreEdit& in);

struct StoreToggle {
    bool active = false;      // the store's state after the change
    int64_t users_moved = 0;  // users whose store was the closed one
    std::optional<int64_t> moved_to;
};
// Closes an active branch or reopens a closed one. Closing the last active branch is
// refused ("st.last_store"); closing moves the store's users (active or not) to the active
// branch with the lowest id. 404 for an unknown store.
StoreToggle toggle_store_active_in_tx(storage::Db& c, std::optional<int64_t> actor, int64_t id);

// Company-wide stock per store: one column per active branch (the positive lot quantities
// in that branch's warehouses), then one per store another installation reported in
// `stock_snapshot` whose code is no local store, in code order. One row per active,
// non-service item whose total is above 1e-9, by item name.
struct StockColumn {
    std::string code, name;
    std::optional<int64_t> store_id;         // a local branch
    std::optional<std::string> snapshot_at;  // a reported store: its latest snapshot
};
struct StockRow {
    std::string code, name, uom;
    std::vector<double> qty;  // one per column
    double total = 0;
};
struct StockByStore {
    std::vector<StockColumn> columns;
    std::vector<StockRow> rows;
};
StockByStore stock_by_store(storage::Db& c);

}  // namespace qm::access
