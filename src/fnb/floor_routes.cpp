// Thin handlers over fnb/floor: parse the JSON body, call, answer JSON. Staff at the till
// (cashiers included) arrange the room themselves.
#include "fnb/floor_routes.h"

#include <nlohmann/json.hpp>

#include "access/signin.h"
#include "app/app.h"
#include "fnb/floor.h"
#include "fnb/tables_view.h"
#include "storage/db.h"
#include "util/errors.h"
#include "util/text.h"

namespace qm::fnb {

using nlohmann::json;

namespace {

// The single inner pair, starting with a string, makes the library build an object, {"ok": true},
// not an array.
const json kOk = {{"ok", true}};

// The page where areas and tables are laid out; its script calls the JSON routes below.
void tables_page(app::Ctx& ctx) {
    const json& user = access::require_role(ctx, access::kRoleOps);
    json data = tables_view(ctx.db());
    data["title"] = ctx.t("floor.tables");
    data["user"] = user;
    json msgs = json::object();
    // The keys are the codes that refusals carry, so the page's script can look up the translated
    // text by the code it receives; bad_seats takes its text from "floor.err.bad_seats".
    for (const char* code : {"name_required", "label_required", "bad_seats", "bad_shape",
                             "area_occupied", "table_occupied"})
        msgs[code] = ctx.t(std::string("floor.err.") + code);
    msgs["generic"] = ctx.t("till.error_generic");
    // Passed as serialized text, so the template receives one string holding the whole object
    // instead of a nested value.
    data["messages_json"] = msgs.dump();
    ctx.page("fnb_tables.html", std::move(data));
}

void floor_payload(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleOps);
    ctx.send_json(floor_plan_payload(ctx.db()));
}

void create_area(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleOps);
    const std::string name =
        clean_floor_name(ctx.json_object(app::Ctx::EmptyBody::empty_object), "name");
    ctx.send_json({{"area_id", create_area_tx(ctx.db(), ctx.user_id(), name)}});
}

void rename_area(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleOps);
    // The id comes from the path and the name from the body; whether the area is still active is
    // left to rename_area_tx, inside its transaction.
    const int64_t id = ctx.path_int("area_id");
    const std::string name =
        clean_floor_name(ctx.json_object(app::Ctx::EmptyBody::empty_object), "name");
    rename_area_tx(ctx.db(), ctx.user_id(), id, name);
    ctx.send_json(kOk);
}

void delete_area(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleOps);
    retire_area_tx(ctx.db(), ctx.user_id(), ctx.path_int("area_id"));
    ctx.send_json(kOk);
}

void create_table(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleOps);
    const json body = ctx.json_object(app::Ctx::EmptyBody::empty_object);
    // Cleaning the label first makes it mandatory here and settles which refusal wins: a body with
    // no label and 99 seats answers label_required, not bad_seats.
    const std::string label = clean_floor_name(body, "label");
    TableFields in = read_table_fields(body);
    in.label = label;
    // The translated room name is passed on each call but used only when the shop has no active
    // area.
    const CreatedTable made =
        create_table_tx(ctx.db(), ctx.user_id(), in, ctx.t("floor.area_default"));
    // The area goes back as well, since the caller may have sent none and the server then chose or
    // created it.
    ctx.send_json({{"table_id", made.table_id}, {"area_id", made.area_id}});
}

void update_table(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleOps);
    const int64_t id = ctx.path_int("table_id");
    // The parsed body is a temporary that ends with this statement; TableFields holds its own
    // copies, so nothing points back into it.
    const TableFields in = read_table_fields(ctx.json_object(app::Ctx::EmptyBody::empty_object));
    update_table_tx(ctx.db(), ctx.user_id(), id, in);
    ctx.send_json(kOk);
}

void delete_table(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleOps);
    retire_table_tx(ctx.db(), ctx.user_id(), ctx.path_int("table_id"));
    ctx.send_json(kOk);
}

void move_check(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleOps);
    const int64_t check_id = ctx.path_int("check_id");
    const json body = ctx.json_object(app::Ctx::EmptyBody::empty_object);
    std::optional<int64_t> table;
    // Absent and null both mean no table, so an empty body takes the check off its table and makes
    // it takeaway.
    if (auto it = body.find("table_id"); it != body.end() && !it->is_null()) {
        // Stricter than area_id: a number sent as text, such as "5", is refused here with the same
        // code as a table that does not exist.
        if (!it->is_number_integer()) throw HttpError::json(400, R"({"code":"unknown_table"})");
        table = it->get<int64_t>();
    }
    move_check_tx(ctx.db(), ctx.user_id(), check_id, table);
    ctx.send_json(kOk);
}

}  // namespace

void register_floor_routes(app::App& app) {
    using http::FieldSpec;
    // Shared by create and edit. The defaults apply to a new table only, since an edit keeps what
    // is not sent. The label is marked optional for the edit's sake; create_table itself refuses a
    // missing one.
    const std::vector<FieldSpec> table_fields = {
        FieldSpec{"label", "string", false, "", "trimmed, up to 40 characters"},
        FieldSpec{"seats", "integer", false, "4", "1 to 40"},
        FieldSpec{"shape", "string", false, "square", "square or round"},
        FieldSpec{"x", "number", false, "50", "percent of the canvas width"},
        FieldSpec{"y", "number", false, "50", "percent of the canvas height"},
        FieldSpec{"area_id", "integer", false, "", "the first area when empty"}};
    app.route({"GET", "/fnb/floor",
               "The floor plan: areas, tables with their checks and "
               "reservations, takeaway checks",
               "fnb"},
              floor_payload);
    app.route(
        {"GET", "/fnb/tables", "Areas and tables: add, rename, remove", "fnb", {}, {}, {}, true},
        tables_page);
    app.route({"POST", "/fnb/areas", "Add an area", "fnb", {}, {FieldSpec{"name", "string", true}}},
              create_area);
    // The placeholder names in these paths must match the path_int calls in the handlers.
    app.route({"POST",
               "/fnb/areas/{area_id:int}",
               "Rename an area",
               "fnb",
               {},
               {FieldSpec{"name", "string", true}}},
              rename_area);
    app.route({"POST", "/fnb/areas/{area_id:int}/delete",
               "Retire an area and its tables (none may hold a check or a reservation)", "fnb"},
              delete_area);
    app.route({"POST", "/fnb/tables", "Add a table", "fnb", {}, table_fields}, create_table);
    // Differs from the create route only by the id in the path. A drag in the room can use it with
    // x and y alone.
    app.route({"POST",
               "/fnb/tables/{table_id:int}",
               "Edit or move a table: only the fields sent change",
               "fnb",
               {},
               table_fields},
              update_table);
    app.route({"POST", "/fnb/tables/{table_id:int}/delete",
               "Retire a table that holds no check or reservation", "fnb"},
              delete_table);
    // "Free" is decided when the move is written, not when the request is parsed, so a table taken
    // in the meantime answers table_occupied.
    app.route({"POST",
               "/fnb/checks/{check_id:int}/move",
               "Move an open check to another free table, or off any table",
               "fnb",
               {},
               {FieldSpec{"table_id", "integer", false, "", "null: no table"}}},
              move_check);
}

}  // namespace qm::fnb
