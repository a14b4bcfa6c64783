// Parties: everyone the shop trades with on account — customers ("C"), suppliers ("S"),
// or both ("B") — with their codes, contact details and opening balances.
//
// A party's balance lives in its ledger (money/party_ledger.h). Codes never change once
// created. Every company has one reserved party, the walk-in customer (code "WALK-IN"),
// the default customer of till sales: it cannot be edited, deactivated or deleted here.
// A party is deleted only while nothing but an opening balance refers to it; otherwise it
// is deactivated, which hides it from lists and pickers and keeps every document.
//
// Writers run inside the caller's write transaction and write their audit rows there.
// Refusals are qm::HttpError with the text the user sees. Thread-safety: plain functions
// over the connection they are given.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db.h"

namespace qm::trade {

inline constexpr std::string_view kWalkInCode = "WALK-IN";
inline constexpr const char* kWalkInReserved = "Walk-in customer is reserved.";

// The next free generated code of a type: the letter, "-" and a four-digit number, from
// (number of parties of that type) + 1 upwards until free (C-0001, S-0012). A type other
// than 'C', 'S' or 'B' is a bug (std::invalid_argument).
std::string next_party_code(storage::Db& c, char type);

// A typed type: "C"/"CUSTOMER", "S"/"SUPPLIER", "B"/"BOTH", trimmed, any letter case; none
// for anything else.
std::optional<char> parse_party_type(std::string_view raw);

// Whether the type sits on the customer side of the books (opening debit = receivable).
inline bool customer_side(char type) {
    return type == 'C' || type == 'B';
}

struct PartyListRow {
    int64_t id = 0;
    std::string code, name, type;
    std::optional<std::string> phone;
    double balance_tmt = 0;
    bool active = true;
};

// Parties whose type is one of `types` (letters, e.g. "CB"), active ones only unless
// `include_inactive`; with a search text, those whose name, code or phone contains it in
// any letter case (Unicode case folding); ordered by name, or by code when `sort` is
// "code". The balance is the party's newest running balance (0 without ledger rows).
struct PartyFilter {
    std::string types;
    std::string q;
    bool include_inactive = false;
    std::string sort = "name";
};
// One page of them: at most `limit` rows (-1: all) after skipping `offset`. Without a search
// text the page is read through the name (or code) index and costs the same however many
// parties there are; a search reads the names, codes and phones of the parties of those
// types, nothing more.
std::vector<PartyListRow> list_parties(storage::Db& c, const PartyFilter& f, int64_t limit = -1,
                                       int64_t offset = 0);
int64_t count_parties(storage::Db& c, const PartyFilter& f);
// Every one of them: the pickers.
std::vector<PartyListRow> list_parties(storage::Db& c, std::string_view types, std::string_view q,
                                       bool include_inactive);

// The party schema step: the index the lists are read in name order through.
void ensure_party_list_index(storage::Db& c);

struct Party {
    int64_t id = 0;
    std::string code, type, name;
    std::optional<std::string> phone, address, tax_id, email;
    double credit_limit_tmt = 0;
    bool active = true;
};
std::optional<Party> find_party(storage::Db& c, int64_t id);

struct NewParty {
    std::string code;  // trimmed; blank gives next_party_code
    std::string type;  // "C", "S" or "B"
    std::string name, phone, address, tax_id;
    double credit_limit_tmt = 0;
    // Signed: positive means the party owes the shop (customer side) or the shop owes the
    // party (supplier); negative the reverse — a customer's advance, a supplier prepayment.
    double opening_balance_tmt = 0;
    std::string opening_balance_date;  // trimmed; blank is the shop's today
};

// Creates a party and, when |opening balance| > 0.001, its opening row ("open_bal") with the
// matching ledger pair against suspense, posted as the ledger rebuild books that row:
//   customer side, owes the shop:  debit row "Opening AR balance",  DR receivable / CR suspense
//   customer side, advance:        credit row "Opening advance balance",
//                                  DR suspense / CR customer advances
//   supplier, shop owes it:        credit row "Opening AP balance",  DR suspense / CR payable
//   supplier, prepaid:             debit row "Opening prepayment balance",
//                                  DR payable / CR suspense
// Audit rows: "insert" (the party) and "open_bal" (the balance). Returns the id.
// Refusals: 400 "type must be C,S,B"; 400 "Name required"; 400 for a credit limit that is
// negative or too large, or an opening balance that is not finite or too large; 400
// "Code already exists: " and the code; 400 for an opening date that is not "YYYY-MM-DD";
// 422 for a date in a closed period.
// With an opening balance, the check installed by install_opening_balance_check runs after
// its pairs are posted; a refusal there refuses the party with 400 "Opening balance would
// not reconcile".
int64_t create_party_in_tx(storage::Db& c, std::optional<int64_t> user_id, const NewParty& in);

// The reconciliation a new opening balance must pass (the reports module's, handed in by
// the composition root once before serving); none installed, none is run.
void install_opening_balance_check(std::function<void(storage::Db&)> check);

struct PartyEdit {
    std::string name, phone, address, type;
    double credit_limit_tmt = 0;
};

// Updates name, phone and address (trimmed, blank to null), credit limit and type; the
// code never changes. A type change that moves an opening balance or a payment to the
// other side of the books repairs the party's running figures and replays its postings
// from the earliest such row (post_opening_balance_gl for the opening rows, the sale,
// return and payment rules for the later documents), so receivable, customer advances and
// payables keep following the sides (422 when that row lies in a closed period). Audit "edit",
// notes: code " → " new name. Refusals: 400 "Name required"; 400 "type must be C, S or B"; 404
// "Party not found"; 400 for the walk-in party; 400 for a bad credit limit.
void save_party_in_tx(storage::Db& c, std::optional<int64_t> user_id, int64_t id,
                      const PartyEdit& in);

// Deletes a party that nothing but its opening balance refers to, with those opening rows
// and their ledger pairs; audit "delete", notes: code and name. Returns the deleted party.
// Refusals: 404; 400 for the walk-in party; 400 "Can't delete — references exist: ..."
// naming the purchases, sales, payments, lots and other ledger rows (voided documents
// count); 422 when an opening balance lies in a closed period.
Party delete_party_in_tx(storage::Db& c, std::optional<int64_t> user_id, int64_t id);

// Sets `active` (audit "deactivate"/"reactivate"). 404 for an unknown id; deactivating the
// walk-in party is refused with 400 (the till falls back on it).
void set_party_active_in_tx(storage::Db& c, std::optional<int64_t> user_id, int64_t id,
                            bool active);

// ---- quick-add from the pickers ---------------------------------------------------------

struct QuickPartyInput {
    std::string type = "C";  // as typed: C/S/B or customer/supplier/both
    std::string code, name, phone, address;
    // The money fields as sent, none when absent or null; quick-add takes no money.
    std::optional<std::string> opening_balance_tmt, opening_balance_date, credit_limit_tmt;
};
struct QuickParty {
    char type = 'C';
    std::string code, name, phone, address;
};

// The checks that come before access is decided (access depends on the type): 400 "type
// must be C, S or B"; 400 "name required"; 400 "party fields are too long" (name over 200
// characters, code over 64); 400 "financial fields are not accepted by quick-add" for a
// money field other than empty or zero.
QuickParty check_quick_party(const QuickPartyInput& in);

struct CreatedParty {
    int64_t id = 0;
    std::string code;
    char type = 'C';
    std::string name;
};

// Inserts the checked party with credit limit 0 and no money: 400 "party fields are too
// long" (phone over 80 characters, address over 500); 400 "Code already exists: " and the
// code. Audit "party_create_api", notes: type and code.
CreatedParty quick_add_party_in_tx(storage::Db& c, std::optional<int64_t> user_id,
                                   const QuickParty& in);

// ---- the party page ---------------------------------------------------------------------

struct PartyDocument {
    int64_t id = 0;
    std::string doc_no, doc_date, status;
    double total_tmt = 0, paid_tmt = 0, outstanding = 0, cogs_tmt = 0;
};
// The supplier's purchases of any status, newest first.
std::vector<PartyDocument> party_purchases(storage::Db& c, int64_t party_id);
// The customer's posted sales, newest first.
std::vector<PartyDocument> party_sales(storage::Db& c, int64_t party_id);

}  // namespace qm::trade
