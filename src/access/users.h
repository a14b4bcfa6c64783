// Staff logins of a company: create, rename, change role, section grant, store or
// password, switch off and on. Users are never deleted, so the documents and audit rows
// that name them keep their author.
//
// Two guards keep a company from locking itself out: at least one active administrator
// remains (demoting or switching off an administrator needs another active one), and an
// administrator never switches off their own login.
//
// Every change is an `_in_tx` function: the caller owns the write transaction, and the
// change writes exactly one audit row (action "user_...", table "app_user", row the user)
// inside it, whose notes say what changed and never hold a password or its hash. Hashing
// a password is slow on purpose, so the callers hash before they take the write lock.
// Refusals the page shows as a flash are FlashRefusal (access/stores.h); a broken form
// (unknown role, section or store) is HttpError 400 and an unknown user HttpError 404.
//
// A change reaches a signed-in user at that user's next request: the sign-in gate reads
// the row every time.
//
// Thread-safety: plain functions over the caller's connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db.h"

namespace qm::access {

inline constexpr size_t kUsernameMaxChars = 64;
inline constexpr size_t kPasswordMinChars = 4;

struct UserRow {
    int64_t id = 0;
    std::string username, full_name, role, created_at;
    std::string sections;  // the stored grant: "" is every section
    bool active = true;
    std::optional<int64_t> store_id;
};

// Every user: active first, then by role, then by username.
std::vector<UserRow> list_users(storage::Db& c);
std::optional<UserRow> find_user(storage::Db& c, int64_t id);
int64_t active_admin_count(storage::Db& c);

// The checks that need no database, in the order the forms meet them.
// A username: trimmed; blank is "usr.bad_input", over 64 characters "usr.name_long".
std::string checked_username(std::string_view raw);
// A password of at least 4 characters, else "usr.bad_input".
void check_password(std::string_view password);
// One of the four roles (the route that changes a role; a malformed one is 400 "bad role").
std::string checked_role(std::string_view raw);
// Ticked section boxes to the stored grant; a key that names no section is dropped.
std::string checked_sections(const std::vector<std::string>& values);

struct NewUser {
    std::string username, full_name, role;
    std::string password_hash;  // bcrypt, made before the transaction
    std::vector<std::string> sections;
    std::string store;  // as the form sends it
};
// Inserts an active user. Refuses "usr.bad_input"/"usr.name_long" for the username and
// "usr.bad_input" for a role that is none of the four, 400 for a bad store,
// and "usr.dup" when the username is taken in any letter case. Returns the new id. (The
// password's length is the caller's check, before it hashes.)
int64_t create_user_in_tx(storage::Db& c, std::optional<int64_t> actor, const NewUser& in);

// The user's store from the form's text (blank clears it); 400 "bad store" unless it
// names an active branch.
void set_user_store_in_tx(storage::Db& c, std::optional<int64_t> actor, int64_t uid,
                          std::string_view store);
void set_user_sections_in_tx(storage::Db& c, std::optional<int64_t> actor, int64_t uid,
                             const std::vector<std::string>& sections);
// Username and full name; "usr.dup" when another user has the username in any case.
void set_user_profile_in_tx(storage::Db& c, std::optional<int64_t> actor, int64_t uid,
                            std::string_view username, std::string_view full_name);
// "usr.last_admin" when this demotes the last active administrator.
void set_user_role_in_tx(storage::Db& c, std::optional<int64_t> actor, int64_t uid,
                         std::string_view role);
// Switches the user off or on and returns the new state. Switching off refuses the
// acting administrator's own login ("usr.no_self_off") and the last active
// administrator ("usr.last_admin"); switching on is never refused.
bool toggle_user_active_in_tx(storage::Db& c, std::optional<int64_t> actor, int64_t uid);
// Stores a new password hash.
void set_user_password_in_tx(storage::Db& c, std::optional<int64_t> actor, int64_t uid,
                             const std::string& password_hash);

}  // namespace qm::access
