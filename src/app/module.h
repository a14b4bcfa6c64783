// What a module contributes to the application. The composition root (server/) fills one
// Module per module and hands them to App::add_module in order; the frame (app/) and the
// storage layer never name a module.
#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "storage/connection.h"

namespace qm::app {

class App;
struct Ctx;

struct Module {
    std::string name;
    // Schema steps: run by the migration of a new or older database, and as self-heal on
    // each database file's first connection in this process.
    std::vector<storage::SelfHealStep> schema_steps;
    // Values the module adds to the page chrome of every page render.
    std::function<void(Ctx&, nlohmann::json&)> chrome;
    // Registers the module's routes (earlier modules' routes match first).
    std::function<void(App&)> routes;
    // The request hook run after the session is read and before the route (binds the
    // signed-in user, tenant database and acting store), and the sign-in check of routes
    // that live in the frame. At most one module provides each.
    std::function<void(Ctx&)> bind_request;
    std::function<void(Ctx&)> login_gate;
};

}  // namespace qm::app
