/*
 * Runs sign-in by SMS code, from the request to the session it earns. request_otp and resend_otp
 * both end in start_challenge, which stores a challenge and queues its message in one transaction;
 * verify_otp then checks the code, creates the guest if new and opens a session. A challenge
 * starts as pending and ends as verified, expired or locked, and only a pending one can be used.
 * Browser and session tokens are stored as digests, while form tokens are recomputed when needed
 * and not stored.
 */
#include "guest_identity/signin.h"

#include <map>
#include <nlohmann/json.hpp>

#include "guest_identity/outbox.h"
#include "util/crypto.h"
#include "util/text.h"

namespace qm::guest_identity {

using nlohmann::json;

namespace {

// Fixed for good: changing either invalidates every outstanding code or form token.
constexpr const char* kCodeLabel = "quillmar-guest-otp-v1";
constexpr const char* kFormLabel = "quillmar-guest-form-v1";

// Each text needs the {code} mark, and "en" must stay: start_challenge falls back to it, and at()
// throws on a missing key. The five minutes are written out here, so they have to agree with
// kOtpTtlSeconds.
const std::map<std::string, std::string>& sms_texts() {
    static const std::map<std::string, std::string> t = {
        {"tk", "Quillmar tassyklaýyş kody: {code}. Kod 5 minutdan gutarýar."},
        {"ru", "Код подтверждения Quillmar: {code}. Код действует 5 минут."},
        {"en", "Quillmar verification code: {code}. It expires in 5 minutes."},
        {"az", "Quillmar təsdiq kodu: {code}. Kod 5 dəqiqə ərzində qüvvədədir."},
        {"kk", "Quillmar растау коды: {code}. Код 5 минут жарамды."},
        {"ky", "Quillmar ырастоо коду: {code}. Код 5 мүнөт жарактуу."},
        {"tg", "Рамзи тасдиқи Quillmar: {code}. Рамз 5 дақиқа эътибор дорад."},
        {"tr", "Quillmar doğrulama kodu: {code}. Kod 5 dakika geçerlidir."},
        {"uz", "Quillmar tasdiqlash kodi: {code}. Kod 5 daqiqa amal qiladi."},
    };
    return t;
}

// True for an empty string, so callers check the length as well.
bool all_digits(std::string_view s) {
    for (char ch : s)
        if (ch < '0' || ch > '9') return false;
    return true;
}

// Accepts any two lowercase ASCII letters, known language or not; "EN", "en-US" and an empty value
// become "tk". This is the language saved with the guest, and its fallback differs from the "en"
// of the SMS texts.
std::string account_language(std::string_view lang) {
    return lang.size() == 2 && lang[0] >= 'a' && lang[0] <= 'z' && lang[1] >= 'a' && lang[1] <= 'z'
               ? std::string(lang)
               : std::string("tk");
}

// Keyed, because a plain hash of one of a million codes could be undone by trying them all. The
// challenge id is hashed too, so the same code has another digest under another challenge.
std::string code_digest(const Store& store, std::string_view challenge_id, std::string_view code) {
    std::string text = kCodeLabel;
    text += ':';
    text += challenge_id;
    text += ':';
    text += code;
    return util::to_hex(util::hmac_sha256(store.key(), text));
}

// Six digits, uniform over 000000 to 999999: random 32-bit values above the largest
// multiple of a million are drawn again instead of folded, which would favour low codes.
std::string random_code() {
    constexpr uint32_t kLimit = 4294000000u;  // 4294 × 10^6, the largest such multiple
    for (;;) {
        const std::string b = util::random_bytes(4);
        const uint32_t v = (uint32_t(uint8_t(b[0])) << 24) | (uint32_t(uint8_t(b[1])) << 16) |
                           (uint32_t(uint8_t(b[2])) << 8) | uint32_t(uint8_t(b[3]));
        if (v >= kLimit) continue;
        std::string s = std::to_string(v % 1000000);
        // Puts back leading zeros: a draw of 7000042 leaves 42, which becomes 000042.
        return std::string(6 - s.size(), '0') + s;
    }
}

// Gives at least 1, so a time that has passed or cannot be parsed never tells the caller to wait
// zero or negative seconds.
int seconds_until(const Store& store, const std::string& when) {
    const auto t = parse_time_text(when);
    if (!t) return 1;
    const auto left = (*t - store.now()).count();
    return left < 1 ? 1 : static_cast<int>(left);
}

// Replaces the phone's pending challenge with a new one and queues its SMS. Code, tokens and
// digest are made before the write transaction opens, and both limits are checked before the first
// write, so a refusal changes nothing.
OtpStart start_challenge(const Store& store, const std::string& phone, std::string_view language) {
    const std::string dev = store.development_otp_code();
    const std::string code = dev.empty() ? random_code() : dev;
    OtpStart out;
    out.challenge_id = util::random_hex(16);
    out.browser_token = util::base64url_encode(util::random_bytes(24));
    out.masked_phone = mask_phone(phone);
    std::string sms_lang(language);
    if (!sms_texts().count(sms_lang)) sms_lang = "en";
    const std::string body = util::replace_all(sms_texts().at(sms_lang), "{code}", code);
    const std::string digest = code_digest(store, out.challenge_id, code);

    auto c = store.connect();
    storage::WriteTx tx(c);
    // Times are compared as text, here and in SQL, so now_text must keep a format that sorts in
    // time order.
    const std::string now = store.now_text();
    {
        auto s = c.prepare(
            "SELECT resend_after FROM guest_otp_challenge WHERE phone_e164 = ? AND "
            "status = 'pending' ORDER BY created_at DESC, rowid DESC LIMIT 1");
        s.bind(1, phone);
        // Only the newest pending challenge imposes the wait; one already verified, locked or
        // expired does not delay a new request.
        if (s.step() && s.text(0) > now)
            throw IdentityError("otp_too_soon", seconds_until(store, s.text(0)));
    }
    // Counts challenges of any status from the last 3600 seconds, so resends and used codes count
    // too. If the limit were 5, five such rows would refuse the sixth request.
    const int64_t recent =
        c.scalar_i64(
             "SELECT COUNT(*) FROM guest_otp_challenge WHERE phone_e164 = ? AND created_at >= ?",
             phone, store.now_text(-3600))
            .value_or(0);
    if (recent >= kOtpPhoneHourlyLimit) throw IdentityError("otp_rate_limited", 3600);
    {
        auto s = c.prepare(
            "SELECT id FROM guest_otp_challenge WHERE phone_e164 = ? AND status = 'pending'");
        s.bind(1, phone);
        std::vector<std::string> ids;
        while (s.step())
            ids.push_back(s.text(0));
        s.reset();
        for (const auto& id : ids) {
            c.run("UPDATE guest_otp_challenge SET status = 'expired' WHERE id = ?", id);
            retire_challenge_sms_in_tx(c, id, now, "superseded by a newer code");
        }
    }
    // This row gets only digests of the code and the browser token. The readable code is in the
    // outbox body below, which verify_otp blanks on success.
    c.run(
        "INSERT INTO guest_otp_challenge(id, phone_e164, purpose, code_digest, "
        "browser_binding_hash, language, status, attempts, max_attempts, created_at, expires_at, "
        "resend_after) VALUES(?, ?, 'signin', ?, ?, ?, 'pending', 0, ?, ?, ?, ?)",
        out.challenge_id, phone, digest, token_digest(out.browser_token), sms_lang, kOtpMaxAttempts,
        now, store.now_text(kOtpTtlSeconds), store.now_text(kOtpResendSeconds));
    c.run(
        "INSERT INTO guest_sms_outbox(challenge_id, destination_e164, body, status, "
        "attempt_count, available_at, created_at, updated_at) "
        "VALUES(?, ?, ?, 'queued', 0, ?, ?, ?)",
        out.challenge_id, phone, body, now, now, now);
    // Challenge and SMS are committed together, so there is no code without a queued message and
    // no message without its challenge.
    tx.commit();
    return out;
}

}  // namespace

std::string normalize_turkmen_mobile(std::string_view raw, std::string_view prefixes) {
    std::string s = util::trim(raw);
    // The 00 of international dialling has to go, or the digits would not begin with 993. "00993
    // 65 00-00-00" becomes 99365000000, and cutting the country code leaves 65000000.
    if (s.starts_with("00")) s.replace(0, 2, "+");
    std::string digits;
    for (char ch : s)
        if (ch >= '0' && ch <= '9') digits += ch;
    std::string national;
    if (digits.starts_with("993"))
        national = digits.substr(3);
    else if (digits.size() == 8)
        national = digits;
    else
        throw IdentityError("invalid_phone");
    if (national.size() != 8) throw IdentityError("invalid_phone");
    bool any = false, matched = false;
    for (const auto& part : util::split(prefixes, ',')) {
        const std::string p = util::trim(part);
        // Entries that are empty, longer than four characters or not all digits are skipped, and
        // if none is left no number is accepted. With "61, 65" the number 65000000 passes and
        // 12000000 does not.
        if (p.empty() || p.size() > 4 || !all_digits(p)) continue;
        any = true;
        if (national.starts_with(p)) matched = true;
    }
    if (!any || !matched) throw IdentityError("invalid_phone");
    return "+993" + national;
}

std::string mask_phone(std::string_view e164) {
    const std::string_view last = e164.size() >= 4 ? e164.substr(e164.size() - 4) : e164;
    return "+993 •• •• " + std::string(last);
}

OtpStart request_otp(const Store& store, std::string_view phone, std::string_view language) {
    if (!store.accounts_enabled() || !store.gateway_configured())
        throw IdentityError("sms_unavailable");
    const std::string e164 = normalize_turkmen_mobile(phone, store.settings().mobile_prefixes);
    return start_challenge(store, e164, language);
}

OtpStart resend_otp(const Store& store, std::string_view challenge_id, std::string_view language,
                    std::string_view browser_token) {
    // A malformed id or token, an unknown or finished challenge and another browser's token all
    // give the same error. The phone is then taken from the stored row, never from the request.
    if (!hex32(challenge_id) || !url_safe_token(browser_token, 20, 128))
        throw IdentityError("otp_expired");
    std::string phone;
    {
        auto c = store.connect();
        auto s = c.prepare(
            "SELECT phone_e164, browser_binding_hash FROM guest_otp_challenge "
            "WHERE id = ? AND status = 'pending'");
        s.bind(1, challenge_id);
        if (!s.step() || s.is_null(1) ||
            !util::constant_time_equal(s.text(1), token_digest(browser_token)))
            throw IdentityError("otp_expired");
        phone = s.text(0);
    }
    if (!store.accounts_enabled() || !store.gateway_configured())
        throw IdentityError("sms_unavailable");
    return start_challenge(store, phone, language);
}

SignedIn verify_otp(const Store& store, std::string_view challenge_id, std::string_view raw_code,
                    std::string_view language, std::string_view browser_token) {
    const std::string code = util::trim(raw_code);
    // Input of the wrong shape is refused before the database is opened and does not count as an
    // attempt.
    if (!hex32(challenge_id) || code.size() != 6 || !all_digits(code) ||
        !url_safe_token(browser_token, 20, 128))
        throw IdentityError("otp_invalid");
    SignedIn out;
    out.session_token = util::base64url_encode(util::random_bytes(32));
    const std::string new_id = util::random_hex(16);
    const std::string lang = account_language(language);
    const std::string supplied = code_digest(store, challenge_id, code);

    auto c = store.connect();
    storage::WriteTx tx(c);
    const std::string now = store.now_text();
    std::string phone, digest, binding, expires;
    int64_t attempts = 0, max_attempts = kOtpMaxAttempts;
    {
        auto s = c.prepare(
            "SELECT phone_e164, code_digest, browser_binding_hash, expires_at, attempts, "
            "max_attempts, status FROM guest_otp_challenge WHERE id = ?");
        s.bind(1, challenge_id);
        if (!s.step() || s.text(6) != "pending" || s.is_null(2) ||
            !util::constant_time_equal(s.text(2), token_digest(browser_token)))
            throw IdentityError("otp_invalid");
        phone = s.text(0);
        digest = s.text(1);
        expires = s.text(3);
        attempts = s.i64(4);
        if (!s.is_null(5) && s.i64(5) > 0) max_attempts = s.i64(5);
    }
    std::string error;
    // Expiry is tested before the code, so a right code that comes late still fails; one arriving
    // exactly at expires_at is late.
    if (expires <= now) {
        c.run("UPDATE guest_otp_challenge SET status = 'expired' WHERE id = ?", challenge_id);
        retire_challenge_sms_in_tx(c, challenge_id, now, "verification code expired");
        error = "otp_expired";
    } else if (!util::constant_time_equal(digest, supplied)) {
        ++attempts;
        // The count already includes this failure. With 4 stored and a limit of 5 it reaches 5 and
        // locks the challenge; with 3 stored it reaches 4 and one more try is left. A locked
        // challenge is no longer pending, so even the right code is refused afterwards.
        if (attempts >= max_attempts) {
            c.run("UPDATE guest_otp_challenge SET attempts = ?, status = 'locked' WHERE id = ?",
                  attempts, challenge_id);
            retire_challenge_sms_in_tx(c, challenge_id, now, "verification attempts exhausted");
            error = "otp_locked";
        } else {
            c.run("UPDATE guest_otp_challenge SET attempts = ? WHERE id = ?", attempts,
                  challenge_id);
            error = "otp_invalid";
        }
    } else {
        // The phone number identifies the guest: a known one keeps its id and gets a new language
        // and login time, an unknown one is inserted under new_id.
        auto id = c.scalar_text("SELECT id FROM guest_customer WHERE phone_e164 = ?", phone);
        if (id) {
            c.run(
                "UPDATE guest_customer SET language = ?, last_login_at = ?, updated_at = ? "
                "WHERE id = ?",
                lang, now, now, *id);
        } else {
            id = new_id;
            c.run(
                "INSERT INTO guest_customer(id, phone_e164, phone_last4, language, created_at, "
                "updated_at, last_login_at) VALUES(?, ?, ?, ?, ?, ?, ?)",
                *id, phone, phone.substr(phone.size() - 4), lang, now, now, now);
        }
        c.run("UPDATE guest_otp_challenge SET status = 'verified', verified_at = ? WHERE id = ?",
              now, challenge_id);
        // The message text holds the readable code, so it is blanked once the code has been used.
        c.run("UPDATE guest_sms_outbox SET body = '', updated_at = ? WHERE challenge_id = ?", now,
              challenge_id);
        c.run(
            "INSERT INTO guest_session(customer_id, token_hash, created_at, expires_at) "
            "VALUES(?, ?, ?, ?)",
            *id, token_digest(out.session_token), now, store.now_text(kIdentityCookieMaxAge));
        // Read on the same connection, so the row written above is visible before the commit and
        // the optional holds a value.
        out.customer = *customer_record(c, *id);
    }
    // Committed whatever the outcome: a counted attempt or an expiry must stay counted.
    tx.commit();
    if (!error.empty()) throw IdentityError(error);
    return out;
}

std::optional<json> challenge_summary(const Store& store, std::string_view challenge_id) {
    if (!hex32(challenge_id)) return std::nullopt;
    auto c = store.connect();
    // A write transaction although this is mostly a read, because a pending challenge found past
    // its time is marked expired here.
    storage::WriteTx tx(c);
    const std::string now = store.now_text();
    auto s = c.prepare(
        "SELECT phone_e164, status, expires_at, resend_after FROM guest_otp_challenge "
        "WHERE id = ?");
    s.bind(1, challenge_id);
    if (!s.step() || s.text(1) != "pending") return std::nullopt;
    json out = {{"challenge_id", std::string(challenge_id)},
                {"masked_phone", mask_phone(s.text(0))},
                {"expires_at", s.text(2)},
                {"resend_after", s.text(3)}};
    const bool ended = s.text(2) <= now;
    s.reset();
    if (ended) {
        c.run("UPDATE guest_otp_challenge SET status = 'expired' WHERE id = ?", challenge_id);
        retire_challenge_sms_in_tx(c, challenge_id, now, "verification code expired");
        tx.commit();
        return std::nullopt;
    }
    tx.commit();
    return out;
}

std::optional<json> customer_record(storage::Db& c, std::string_view id) {
    auto s = c.prepare(
        "SELECT id, phone_e164, phone_last4, display_name, email, birthday, language, "
        "marketing_consent, avatar_etag, created_at, updated_at, last_login_at "
        "FROM guest_customer WHERE id = ?");
    s.bind(1, id);
    if (!s.step()) return std::nullopt;
    auto opt = [&](int i) { return s.is_null(i) ? json(nullptr) : json(s.text(i)); };
    return json{{"id", s.text(0)},          {"phone_e164", s.text(1)},
                {"phone_last4", s.text(2)}, {"display_name", s.text(3)},
                {"email", opt(4)},          {"birthday", opt(5)},
                {"language", s.text(6)},    {"marketing_consent", s.i64(7)},
                {"avatar_etag", opt(8)},    {"created_at", s.text(9)},
                {"updated_at", s.text(10)}, {"last_login_at", opt(11)}};
}

std::optional<json> customer_for_session(const Store& store, std::string_view token) {
    if (!url_safe_token(token, 32, 128)) return std::nullopt;
    auto c = store.connect();
    // A session counts while it is not revoked and expires_at is later than now. The token is
    // hashed before the lookup because the table holds only digests.
    const auto id = c.scalar_text(
        "SELECT customer_id FROM guest_session WHERE token_hash = ? AND revoked_at IS NULL AND "
        "expires_at > ?",
        token_digest(token), store.now_text());
    if (!id) return std::nullopt;
    return customer_record(c, *id);
}

// An HMAC over label, scope and session token, so it differs per session and per scope. A
// malformed session token gives an empty string, which csrf_valid refuses; otherwise a missing
// session would match an empty form field.
std::string csrf_token(const Store& store, std::string_view session_token, std::string_view scope) {
    if (!url_safe_token(session_token, 32, 128)) return "";
    std::string text = kFormLabel;
    text += ':';
    text += scope;
    text += ':';
    text += session_token;
    return util::to_hex(util::hmac_sha256(store.key(), text));
}

bool csrf_valid(const Store& store, std::string_view session_token, std::string_view scope,
                std::string_view supplied) {
    const std::string expected = csrf_token(store, session_token, scope);
    return !expected.empty() && !supplied.empty() && util::constant_time_equal(expected, supplied);
}

void revoke_session(const Store& store, std::string_view session_token) {
    if (!url_safe_token(session_token, 32, 128)) return;
    auto c = store.connect();
    // The null test keeps the first sign-out time when this is called twice; an unknown token
    // changes no row.
    c.run("UPDATE guest_session SET revoked_at = ? WHERE token_hash = ? AND revoked_at IS NULL",
          store.now_text(), token_digest(session_token));
}

}  // namespace qm::guest_identity
