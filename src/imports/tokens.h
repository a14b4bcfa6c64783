// Confirmation tokens of the imports' previews. A preview issues a token bound to the digest
// of the plan it shows; the confirmation claims it inside its own write transaction, so a
// double click, a retried post or a second tab creates the import once: the second claim
// waits for the first transaction's lock and then finds the token used. The tokens live in
// the shop's own file, so a token of another shop is unknown here, and a restart forgets
// nothing. Old tokens are pruned as new ones are issued, so the table stays small.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "storage/db.h"

namespace qm::imports {

// How long a preview may wait for its confirmation.
inline constexpr int64_t kTokenLifetimeSeconds = 6 * 3600;

void ensure_token_table(storage::Db& c);

// A fresh token of 32 hexadecimal characters for `kind` ("opening", "contacts", ...) and
// the plan text the preview carries. Runs in its own small transaction.
std::string issue_token(storage::Db& c, std::string_view kind, std::string_view plan_json,
                        std::optional<int64_t> user_id);

enum class TokenFault { missing, unknown, used, expired, edited };

// Marks the token used when it was issued here for `kind` and this very plan text, is
// unused and young enough; otherwise says why not and changes nothing. Inside the caller's
// write transaction: the mark goes with the import, or with its rollback.
std::optional<TokenFault> claim_token_in_tx(storage::Db& c, std::string_view kind,
                                            std::string_view token, std::string_view plan_json);

}  // namespace qm::imports
