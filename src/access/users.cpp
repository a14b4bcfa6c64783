/*
 * Reads and changes the user accounts, writing an audit row for each change. The functions ending
 * in _in_tx open no transaction themselves: the caller must hold one, so that the change and its
 * audit row are kept or dropped together. Each change to an existing user loads the row first,
 * which gives a 404 for an unknown id and keeps the old values for the audit note. Refusals are
 * thrown before the first write: FlashRefusal carries a translation key for the user, and
 * HttpError carries a status.
 */
#include "access/users.h"

#include <algorithm>

#include "access/roles.h"
#include "access/stores.h"
#include "storage/connection.h"
#include "util/errors.h"
#include "util/text.h"

namespace qm::access {

namespace {

// Ends in a space so that a WHERE or ORDER BY can be appended. NULL names and sections are read as
// "", while store_id stays nullable because having no store is a valid state.
const std::string kUserColumns =
    "SELECT id, username, COALESCE(full_name, '') AS full_name, role, active, created_at, "
    "COALESCE(sections, '') AS sections, store_id FROM app_user ";

// Columns are read by name, so the aliases in kUserColumns must match these strings. The statement
// must already stand on a row.
UserRow read_user(const storage::Stmt& s) {
    UserRow u;
    u.id = s.i64("id");
    u.username = s.text("username");
    u.full_name = s.text("full_name");
    u.role = s.text("role");
    u.active = s.i64("active") == 1;
    u.created_at = s.text("created_at");
    u.sections = s.text("sections");
    u.store_id = s.opt_i64("store_id");
    return u;
}

UserRow existing(storage::Db& c, int64_t uid) {
    auto u = find_user(c, uid);
    if (!u) throw HttpError(404, "User not found");
    return *u;
}

// Usernames are compared folded (Unicode case folding, not only ASCII), so "AÝNA" and
// "aýna" are one name: sign-in must never have two rows to choose between.
bool username_taken(storage::Db& c, const std::string& username,
                    std::optional<int64_t> other_than) {
    const std::string folded = util::fold(username);
    // Scans the whole table because SQLite's own NOCASE folds only ASCII letters. The user being
    // renamed is skipped by id; for a new user, -1 stands for nobody to skip.
    auto s = c.prepare("SELECT id, username FROM app_user");
    while (s.step())
        if (s.i64(0) != other_than.value_or(-1) && util::fold(s.text(1)) == folded) return true;
    return false;
}

// An empty grant means every section, so the audit note spells it out instead of leaving a gap.
std::string grant_note(const std::string& stored) {
    return stored.empty() ? "all" : stored;
}

std::string store_note(const std::optional<int64_t>& id) {
    return id ? std::to_string(*id) : "none";
}

// The name comes from the row as loaded before the change, so a rename is filed under the old one:
// "username=anna renamed to anna2".
void audit(storage::Db& c, std::optional<int64_t> actor, std::string_view action, const UserRow& u,
           const std::string& what) {
    storage::write_audit(c, actor, action, "app_user", u.id, "username=" + u.username + " " + what);
}

}  // namespace

std::vector<UserRow> list_users(storage::Db& c) {
    std::vector<UserRow> out;
    auto s = c.prepare(kUserColumns + "ORDER BY active DESC, role, username COLLATE NOCASE, id");
    while (s.step())
        out.push_back(read_user(s));
    return out;
}

std::optional<UserRow> find_user(storage::Db& c, int64_t id) {
    auto s = c.prepare(kUserColumns + "WHERE id = ?");
    s.bind(1, id);
    if (!s.step()) return std::nullopt;
    return read_user(s);
}

int64_t active_admin_count(storage::Db& c) {
    return c.scalar_i64("SELECT COUNT(*) FROM app_user WHERE role = 'admin' AND active = 1")
        .value_or(0);
}

// The length is checked after trimming and in characters, not bytes, so accented letters count
// once. Callers must store the returned name, not the raw input.
std::string checked_username(std::string_view raw) {
    std::string name = util::trim(raw);
    if (name.empty()) throw FlashRefusal("usr.bad_input");
    if (util::utf8_length(name) > kUsernameMaxChars) throw FlashRefusal("usr.name_long");
    return name;
}

// The password is not trimmed, so spaces count towards the minimum length.
void check_password(std::string_view password) {
    if (util::utf8_length(password) < kPasswordMinChars) throw FlashRefusal("usr.bad_input");
}

std::string checked_role(std::string_view raw) {
    std::string role = util::trim(raw);
    if (!role_in(role, kRoleAll)) throw HttpError(400, "bad role");
    return role;
}

std::string checked_sections(const std::vector<std::string>& values) {
    // A box the form does not have (an older page, a hand-made post) is dropped, not refused.
    std::vector<std::string> trimmed;
    for (const auto& v : values)
        trimmed.push_back(util::trim(v));
    return clean_sections(trimmed);
}

int64_t create_user_in_tx(storage::Db& c, std::optional<int64_t> actor, const NewUser& in) {
    const std::string username = checked_username(in.username);
    const std::string role = util::trim(in.role);
    // A bad role in the creation form is a flash here, whereas checked_role answers the same
    // mistake with a 400.
    if (!role_in(role, kRoleAll)) throw FlashRefusal("usr.bad_input");
    const std::string sections = checked_sections(in.sections);
    const auto store = user_store_choice(c, in.store);
    if (username_taken(c, username, std::nullopt)) throw FlashRefusal("usr.dup");
    const std::string full_name = util::trim(in.full_name);
    c.run(
        "INSERT INTO app_user(username, full_name, role, password_hash, active, sections, "
        "store_id) VALUES(?, ?, ?, ?, 1, ?, ?)",
        username, full_name, role, in.password_hash, sections, store);
    // Only the id and the username are filled in, which is all that audit reads.
    UserRow made;
    // Must be read before another insert on this connection, such as the audit row, replaces it.
    made.id = c.last_insert_id();
    // The store trigger files a row without a store under the acting one; a user created
    // with no store keeps none.
    if (!store) c.run("UPDATE app_user SET store_id = NULL WHERE id = ?", made.id);
    made.username = username;
    audit(c, actor, "user_create", made,
          "role=" + role + " sections=" + grant_note(sections) + " store=" + store_note(store));
    return made.id;
}

void set_user_store_in_tx(storage::Db& c, std::optional<int64_t> actor, int64_t uid,
                          std::string_view store) {
    const UserRow u = existing(c, uid);
    const auto to = user_store_choice(c, store);
    // An empty choice writes NULL, which leaves the user without a store.
    c.run("UPDATE app_user SET store_id = ? WHERE id = ?", to, uid);
    audit(c, actor, "user_store", u, "store " + store_note(u.store_id) + " -> " + store_note(to));
}

void set_user_sections_in_tx(storage::Db& c, std::optional<int64_t> actor, int64_t uid,
                             const std::vector<std::string>& sections) {
    const std::string grant = checked_sections(sections);
    const UserRow u = existing(c, uid);
    c.run("UPDATE app_user SET sections = ? WHERE id = ?", grant, uid);
    audit(c, actor, "user_sections", u,
          "sections " + grant_note(u.sections) + " -> " + grant_note(grant));
}

void set_user_profile_in_tx(storage::Db& c, std::optional<int64_t> actor, int64_t uid,
                            std::string_view username, std::string_view full_name) {
    const std::string name = checked_username(username);
    const UserRow u = existing(c, uid);
    // The user's own row is left out of the check, so changing only the case, "anna" to "Anna", is
    // allowed.
    if (username_taken(c, name, uid)) throw FlashRefusal("usr.dup");
    const std::string full = util::trim(full_name);
    c.run("UPDATE app_user SET username = ?, full_name = ? WHERE id = ?", name, full, uid);
    // Builds the note from what really differs: both changes give "renamed to X; full name
    // changed". Saving the form unchanged is still audited, as "no change".
    std::string changed;
    if (name != u.username) changed = "renamed to " + name;
    if (full != u.full_name)
        changed += changed.empty() ? "full name changed" : "; full name changed";
    audit(c, actor, "user_profile", u, changed.empty() ? std::string("no change") : changed);
}

void set_user_role_in_tx(storage::Db& c, std::optional<int64_t> actor, int64_t uid,
                         std::string_view role) {
    const std::string to = checked_role(role);
    const UserRow u = existing(c, uid);
    // With two active admins one may be demoted; with one the change is refused, since nobody
    // could then manage the users. Setting admin again on an admin passes.
    if (u.role == "admin" && to != "admin" && active_admin_count(c) <= 1)
        throw FlashRefusal("usr.last_admin");
    c.run("UPDATE app_user SET role = ? WHERE id = ?", to, uid);
    audit(c, actor, "user_role", u, "role " + u.role + " -> " + to);
}

bool toggle_user_active_in_tx(storage::Db& c, std::optional<int64_t> actor, int64_t uid) {
    const UserRow u = existing(c, uid);
    // The guards apply only to switching off; switching on is not restricted. Without an actor the
    // check against switching oneself off is skipped, but the last active admin stays protected.
    if (u.active) {
        if (actor && *actor == uid) throw FlashRefusal("usr.no_self_off");
        if (u.role == "admin" && active_admin_count(c) <= 1) throw FlashRefusal("usr.last_admin");
    }
    const bool now = !u.active;
    c.run("UPDATE app_user SET active = ? WHERE id = ?", now ? 1 : 0, uid);
    audit(c, actor, "user_active", u, now ? "switched on" : "switched off");
    return now;
}

void set_user_password_in_tx(storage::Db& c, std::optional<int64_t> actor, int64_t uid,
                             const std::string& password_hash) {
    // Takes a finished hash, so check_password has to be called on the plain text beforehand. The
    // audit note says whose password changed and by whom, but never the hash.
    const UserRow u = existing(c, uid);
    c.run("UPDATE app_user SET password_hash = ? WHERE id = ?", password_hash, uid);
    audit(c, actor, "user_password", u,
          actor && *actor == uid ? "own password changed" : "password reset");
}

}  // namespace qm::access
