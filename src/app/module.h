// What a module contributes to the application. The composition root (server/) fills one
// Module per module and hands them to App::add_module in order; the frame (app/) and the
// storage layer never name a module.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "storage/connection.h"

namespace qm::app {

class App;
struct Ctx;

// Fields a later module adds to the company settings form, which lives in access/ below
// it: the form checks, saves and shows them beside its own, in its one transaction with its
// one audit row, without naming the module.
struct CompanySettingsBlock {
    // Posted field name → raw text (a field that was not sent is absent: empty).
    using Fields = std::map<std::string, std::string>;
    // Key → text to store, in `keys` order.
    using Values = std::vector<std::pair<std::string, std::string>>;
    // The keys the block saves, in the order they are saved (after the form's own).
    std::vector<std::string> keys;
    // Those whose old and new values the audit row spells out.
    std::vector<std::string> audited;
    // The values to store, checked; throws HttpError (400) with the first failure.
    std::function<Values(const Fields&)> values;
    // Run in the save's write transaction before anything is written: may refuse.
    std::function<void(storage::Db&, const Values&)> check_in_tx;
    // Adds what the page shows of the block to its data (`settings`: every stored row).
    std::function<void(storage::Db&, const std::map<std::string, std::string>& settings,
                       nlohmann::json& page)>
        page;
};

// How the party replay re-posts one kind of document whose pairs read the party's balance
// (a sale, a receipt, a return). The party ledger lives below the modules that own those
// documents, so each owner hands its step in and the composition root installs them all.
struct ReplayStep {
    // The party-ledger source the step posts ("sale", "payment", ...).
    std::string source;
    // Whether the document is still posted and of a kind whose pairs read the balance; when
    // it is, `store_id` is set to the store its pairs belong to.
    std::function<bool(storage::Db& c, int64_t id, std::optional<int64_t>& store_id)> posted;
    // Posts the document's pairs from its stored rows; its old pairs are already cleared.
    std::function<void(storage::Db& c, int64_t id)> post;
};

struct Module {
    std::string name;
    // Schema steps: run by the migration of a new or older database, and as self-heal on
    // each database file's first connection in this process.
    std::vector<storage::SelfHealStep> schema_steps;
    // The party-replay steps of the module's documents.
    std::vector<ReplayStep> replay_steps;
    // Values the module adds to the page chrome of every page render.
    std::function<void(Ctx&, nlohmann::json&)> chrome;
    // Registers the module's routes (earlier modules' routes match first).
    std::function<void(App&)> routes;
    // The request hook run after the session is read and before the route (binds the
    // signed-in user, tenant database and acting store), and the sign-in check of routes
    // that live in the frame. At most one module provides each.
    std::function<void(Ctx&)> bind_request;
    std::function<void(Ctx&)> login_gate;
    // Fields this module adds to the company settings form (the composition root hands
    // every module's block to the App before any route is registered).
    std::optional<CompanySettingsBlock> company_settings;
    // Run inside the transaction that gives a new party its opening balance, after its
    // pairs are posted: throws HttpError when the books would then not reconcile (the
    // party module, below the reports, refuses the party then). At most one module
    // provides it.
    std::function<void(storage::Db&)> opening_balance_check;
    // Examines a shop database without changing it and returns what breaks the rules of
    // the books, one line each (none when sound): the restore shows it for an uploaded
    // copy before it replaces the shop. At most one module provides it.
    std::function<std::vector<std::string>(storage::Db&)> books_findings;
};

}  // namespace qm::app
