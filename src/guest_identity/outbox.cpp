/*
 * Moves SMS messages through the rows of guest_sms_outbox: queued, leased, then sent or failed.
 * claim_sms first sweeps out what time has ended, then leases one message and returns its token;
 * record_sms_result takes that token back and either closes the message or queues it again. The
 * functions share no memory, only the tables, so a status change and the checks it rests on run
 * inside one transaction. The two _in_tx functions leave the commit to their caller.
 */
#include "guest_identity/outbox.h"

#include <algorithm>
#include <vector>

#include "util/crypto.h"
#include "util/text.h"

namespace qm::guest_identity {

// A message already sent or failed keeps its status and last_error but still loses its body. A
// leased one becomes failed, so a late report from the device no longer finds a lease and is
// refused.
void retire_challenge_sms_in_tx(storage::Db& c, std::string_view challenge_id,
                                const std::string& now, std::string_view reason) {
    c.run(
        "UPDATE guest_sms_outbox SET body = '', "
        "status = CASE WHEN status IN ('queued', 'leased') THEN 'failed' ELSE status END, "
        "last_error = CASE WHEN status IN ('queued', 'leased') THEN ? ELSE last_error END, "
        "leased_until = NULL, lease_token_hash = NULL, updated_at = ? WHERE challenge_id = ?",
        util::utf8_prefix(reason, 300), now, challenge_id);
}

void expire_due_challenges_in_tx(storage::Db& c, const std::string& now) {
    // The ids are read out before anything is updated, because the loop below changes the very
    // status the query filters on.
    std::vector<std::string> ids;
    {
        auto s = c.prepare(
            "SELECT id FROM guest_otp_challenge WHERE status = 'pending' AND expires_at <= ?");
        s.bind(1, now);
        while (s.step())
            ids.push_back(s.text(0));
    }
    for (const auto& id : ids) {
        c.run("UPDATE guest_otp_challenge SET status = 'expired' WHERE id = ?", id);
        retire_challenge_sms_in_tx(c, id, now, "verification code expired");
    }
}

std::optional<LeasedSms> claim_sms(const Store& store, std::string_view device_id,
                                   int lease_seconds) {
    lease_seconds = std::clamp(lease_seconds, 30, 300);
    auto c = store.connect();
    storage::WriteTx tx(c);
    // One time serves the whole call: a lease put back with available_at = now meets available_at
    // <= now in the query below, so it can be leased again at once.
    const std::string now = store.now_text();
    expire_due_challenges_in_tx(c, now);
    // Leases that ran out: back to the queue, or given up after the last lease.
    c.run(
        "UPDATE guest_sms_outbox SET status = 'queued', leased_until = NULL, "
        "lease_token_hash = NULL, available_at = ?, updated_at = ? "
        "WHERE status = 'leased' AND leased_until <= ? AND attempt_count < ?",
        now, now, now, kSmsMaxAttempts);
    // attempt_count was raised when the lease was given, so leases that ended without a report
    // count as well.
    c.run(
        "UPDATE guest_sms_outbox SET status = 'failed', body = '', leased_until = NULL, "
        "lease_token_hash = NULL, last_error = 'lease attempts exhausted', updated_at = ? "
        "WHERE status = 'leased' AND leased_until <= ? AND attempt_count >= ?",
        now, now, kSmsMaxAttempts);
    LeasedSms out;
    {
        // In id order over the queue's own index: the first waiting message is found
        // without reading the others, however many there are.
        auto s = c.prepare(
            "SELECT o.id, o.destination_e164, o.body FROM guest_sms_outbox o "
            "INDEXED BY ix_guest_sms_outbox_queue "
            "JOIN guest_otp_challenge ch ON ch.id = o.challenge_id "
            "WHERE o.status = 'queued' AND o.available_at <= ? AND ch.status = 'pending' "
            "AND ch.expires_at > ? ORDER BY o.id LIMIT 1");
        s.bind_all(now, now);
        // An empty queue still commits, otherwise the expiries and the returned leases above would
        // be rolled back.
        if (!s.step()) {
            s.reset();
            tx.commit();
            return std::nullopt;
        }
        out.id = s.i64(0);
        out.destination_e164 = s.text(1);
        out.body = s.text(2);
    }
    // 24 bytes encode to 32 characters, inside the 20 to 128 that record_sms_result accepts. The
    // row gets only the digest; the token itself leaves in the result.
    out.lease_token = util::base64url_encode(util::random_bytes(24));
    const int64_t leased = c.run(
        "UPDATE guest_sms_outbox SET status = 'leased', attempt_count = attempt_count + 1, "
        "leased_until = ?, lease_token_hash = ?, provider_ref = ?, updated_at = ? "
        "WHERE id = ? AND status = 'queued'",
        store.now_text(lease_seconds), token_digest(out.lease_token),
        "device:" + std::string(device_id), now, out.id);
    if (leased != 1) return std::nullopt;  // the scope's rollback undoes the sweep too
    tx.commit();
    return out;
}

std::string record_sms_result(const Store& store, int64_t message_id, std::string_view lease_token,
                              std::string_view status, std::string_view provider_ref,
                              std::string_view error) {
    if (status != "sent" && status != "failed") throw IdentityError("invalid_sms_result");
    if (lease_token.size() < 20 || lease_token.size() > 128)
        throw IdentityError("invalid_sms_lease");
    auto c = store.connect();
    storage::WriteTx tx(c);
    const std::string now = store.now_text();
    int64_t attempts = 0;
    std::optional<std::string> stored_ref;
    {
        auto s = c.prepare(
            "SELECT status, lease_token_hash, attempt_count, provider_ref FROM guest_sms_outbox "
            "WHERE id = ?");
        s.bind(1, message_id);
        // An unknown id, a message not on lease and a wrong token all give the same error.
        // Repeating a report fails here too, because the first one cleared the digest.
        if (!s.step() || s.text(0) != "leased" || s.is_null(1) ||
            !util::constant_time_equal(s.text(1), token_digest(lease_token)))
            throw IdentityError("invalid_sms_lease");
        attempts = s.i64(2);
        stored_ref = s.opt_text(3);
    }
    // Since claim_sms the column holds "device:" and the device id; that stays when the report
    // brings no reference.
    const std::optional<std::string> ref =
        provider_ref.empty() ? stored_ref : std::optional(util::utf8_prefix(provider_ref, 160));
    std::string after;
    if (status == "sent") {
        c.run(
            "UPDATE guest_sms_outbox SET status = 'sent', body = '', sent_at = ?, "
            "provider_ref = ?, last_error = NULL, leased_until = NULL, lease_token_hash = NULL, "
            "updated_at = ? WHERE id = ?",
            now, ref, now, message_id);
        after = "sent";
    } else {
        const std::string text =
            util::utf8_prefix(error.empty() ? std::string_view("send failed") : error, 300);
        if (attempts >= kSmsMaxAttempts) {
            c.run(
                "UPDATE guest_sms_outbox SET status = 'failed', body = '', last_error = ?, "
                "provider_ref = ?, leased_until = NULL, lease_token_hash = NULL, updated_at = ? "
                "WHERE id = ?",
                text, ref, now, message_id);
            after = "failed";
        } else {
            // The wait doubles with each lease: 15 seconds after the first, then 30, 60 and so on,
            // held at 300 (a sixth would give 480). The inner max keeps the shift count from going
            // negative.
            const int64_t backoff =
                std::min<int64_t>(300, int64_t{15} << std::max<int64_t>(0, attempts - 1));
            // The body stays in place here, since the next lease has to hand it out again.
            c.run(
                "UPDATE guest_sms_outbox SET status = 'queued', last_error = ?, provider_ref = ?, "
                "leased_until = NULL, lease_token_hash = NULL, available_at = ?, updated_at = ? "
                "WHERE id = ?",
                text, ref, store.now_text(backoff), now, message_id);
            after = "queued";
        }
    }
    tx.commit();
    return after;
}

}  // namespace qm::guest_identity
