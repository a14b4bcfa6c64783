/*
 * Builds a running server with a shop in it and keeps one browser per user in a map keyed by user
 * name. The constructor posts the setup wizard as the administrator, then adds each given user by
 * a direct insert into the shop database followed by a real login. The request helpers look the
 * user up in that map, so a user has to be added before requests are made in that name.
 */
#include "site.h"

#include "access/sessions.h"
#include "storage/connection.h"
#include "util/crypto.h"
#include "util/password.h"
#include "util/text.h"

namespace qm::test {

namespace {

// Only the values are encoded; the keys go out as written. The separator is put before each pair
// but the first: {a, 1} and {b, 2} give "a=1&b=2".
template <typename Fields>
std::string encode(const Fields& fields) {
    std::string out;
    for (const auto& [k, v] : fields)
        out += (out.empty() ? "" : "&") + k + "=" + util::url_encode(v);
    return out;
}

}  // namespace

std::string form(std::initializer_list<std::pair<std::string, std::string>> fields) {
    return encode(fields);
}

std::string form(const std::vector<std::pair<std::string, std::string>>& fields) {
    return encode(fields);
}

std::vector<SiteUser> SignedInSite::default_users() {
    return {{"mara", "manager", ""}, {"till", "cashier", ""}};
}

SignedInSite::SignedInSite(const std::vector<SiteUser>& users, TestServer::Setup setup,
                           const app::Env& extra_env)
    : server_(false, std::move(setup), extra_env) {
    auto boss = std::make_unique<Browser>(port());
    auto r = boss->post_form("/setup", form({{"company", "Shop"},
                                             {"username", kAdmin},
                                             {"password", kAdminPassword},
                                             {"currency", "TMT"}}));
    // A redirect (303) is the wizard's success. Any other answer throws, so no test runs on a site
    // without its shop.
    if (!r || r->status != 303) throw std::runtime_error("the setup wizard refused the test shop");
    boss->post_form("/settings/lang", "lang=en");
    // The browser that ran the wizard is kept as it is, without a login of its own.
    browsers_[kAdmin] = std::move(boss);
    for (const auto& u : users)
        add_user(u);
}

storage::Db SignedInSite::shop() {
    return storage::connect(server_.app().config().db_path);
}

void SignedInSite::add_user(const SiteUser& u) {
    auto c = shop();
    c.run(
        "INSERT INTO app_user(username, full_name, role, password_hash, active, sections) "
        "VALUES(?, ?, ?, ?, 1, ?)",
        u.name, u.name, u.role, util::hash_pw(kPassword, 4), u.sections);
    // The login reads the row inserted above, so the insert has to come first.
    browsers_[u.name] = sign_in(u.name);
}

Browser& SignedInSite::as(const std::string& name) {
    // Looked up with find, since operator[] would add a null browser for a mistyped name.
    auto it = browsers_.find(name);
    if (it == browsers_.end()) throw std::runtime_error("no signed-in user " + name);
    return *it->second;
}

std::unique_ptr<Browser> SignedInSite::sign_in(const std::string& name,
                                               const std::optional<std::string>& password) {
    auto b = std::make_unique<Browser>(port());
    b->post_form("/settings/lang", "lang=en");
    if (name.empty()) return b;
    // Without a given password, "boss" posts "secret1" and any other name "pass1234".
    const std::string pw = password.value_or(name == kAdmin ? kAdminPassword : kPassword);
    auto r = b->post_form("/login", form({{"username", name}, {"password", pw}}));
    // A refused login fails the test but does not stop it: the browser is still returned.
    EXPECT_TRUE(r && r->status == 303) << "signing in as " << name;
    return b;
}

int64_t SignedInSite::user_id(const std::string& name) {
    auto c = shop();
    return c.scalar_i64("SELECT id FROM app_user WHERE username = ?", name).value_or(-1);
}

httplib::Result SignedInSite::page(const std::string& who, const std::string& path) {
    return as(who).get(path, {{"Accept", "text/html"}});
}

httplib::Result SignedInSite::post_form(const std::string& who, const std::string& path,
                                        const std::string& body) {
    return as(who).post_form(path, body);
}

httplib::Result SignedInSite::post_json(const std::string& who, const std::string& path,
                                        const std::string& body) {
    return as(who).post(path, body, "application/json", {{"Accept", "application/json"}});
}

void record_staff_session(storage::Db& c, int64_t user_id, const std::string& sid) {
    access::ensure_session_table(c);
    // The row holds the hex SHA-256 of the cookie id, so the test's cookie must carry `sid`
    // itself, not the hash.
    c.run(
        "INSERT INTO staff_session(id_hash, user_id, last_seen) VALUES(?, ?, strftime('%s','now'))",
        util::to_hex(util::sha256(sid)), user_id);
}

}  // namespace qm::test
