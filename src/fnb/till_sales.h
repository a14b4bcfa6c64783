// The till's recent sales: the sales of the open till day in the acting store, newest
// first, searchable by document number and read a page at a time. They come from the
// server rather than from one browser's memory, so a sale rung up on another till or before
// a new sign-in can still be found and refunded.
//
// Thread-safety: plain functions over the caller's connection.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "storage/db.h"

namespace qm::fnb {

inline constexpr int kTillSalesPageMax = 50;
inline constexpr int kTillSalesNumberMax = 40;  // characters of a number search

struct TillSalesQuery {
    std::string number;             // part of the document number (any case); empty: all
    std::optional<int64_t> before;  // only sales with a lower id (the next page)
    int limit = 20;                 // 1 to kTillSalesPageMax
};

// {"session_id", "sales": [{id, doc_no, created_at, total_tmt, status, n_lines,
// refunded_lines, receipt_url}], "next_before"}: `next_before` is the id to ask the next
// page with, or null on the last page. No open day: no sales.
nlohmann::json till_day_sales(storage::Db& c, const TillSalesQuery& q);

}  // namespace qm::fnb
