// The SMS outbox as the gateway device sees it: one message is leased at a time, in
// creation order, and the lease ends with a result or runs out and the message is queued
// again (up to kSmsMaxAttempts leases, with back-off after a failure).
//
// Invariants: a message is in at most one live lease (the lease is an update guarded on
// the status, inside an immediate transaction); a result applies only to the lease it was
// issued for (the digest of its token); a message whose challenge ended is never handed
// out again; its body, which holds the code, is blanked at every end.
//
// Thread-safety: plain functions over a Store; each opens its own connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "guest_identity/store.h"

namespace qm::guest_identity {

inline constexpr int kSmsLeaseSeconds = 90;

struct LeasedSms {
    int64_t id = 0;
    std::string lease_token, destination_e164, body;
};
// The next message, leased to `device_id` for `lease_seconds` (clamped to 30..300), or
// nothing when none is waiting.
std::optional<LeasedSms> claim_sms(const Store& store, std::string_view device_id,
                                   int lease_seconds = kSmsLeaseSeconds);

// The gateway's report on a lease: the message's status afterwards ("sent", "queued" or
// "failed"). Throws IdentityError "invalid_sms_result" for a status other than "sent" or
// "failed", "invalid_sms_lease" for a token of the wrong size or one that is not the
// message's live lease.
std::string record_sms_result(const Store& store, int64_t message_id, std::string_view lease_token,
                              std::string_view status, std::string_view provider_ref,
                              std::string_view error);

// Ends the message of a challenge that ended (inside the caller's transaction): its body
// blanked, its lease cleared, and failed with `reason` unless it was already sent or failed.
void retire_challenge_sms_in_tx(storage::Db& c, std::string_view challenge_id,
                                const std::string& now, std::string_view reason);

// Expires the pending challenges whose time has passed, retiring their messages (inside
// the caller's transaction).
void expire_due_challenges_in_tx(storage::Db& c, const std::string& now);

}  // namespace qm::guest_identity
