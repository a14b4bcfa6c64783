// A guest's own profile in the identity store: the details, the photo and the saved
// delivery addresses (at most kMaxSavedAddresses, exactly one the default whenever any
// exist). Address changes run in immediate transactions, so the cap and the single default
// hold under concurrent posts.
//
// Thread-safety: plain functions over a Store; each opens its own connection.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "guest_identity/store.h"

namespace qm::guest_identity {

// Errors "name_required", "invalid_email", "invalid_birthday", "account_not_found".
nlohmann::json update_customer(const Store& store, std::string_view id,
                               std::string_view display_name, std::string_view email,
                               std::string_view birthday, std::string_view language,
                               int marketing_consent);

inline constexpr size_t kMaxAvatarBytes = 2097152;
// Errors "invalid_avatar", "account_not_found".
void set_avatar(const Store& store, std::string_view id, const std::string& webp,
                std::string_view etag);
void delete_avatar(const Store& store, std::string_view id);
struct Avatar {
    std::string webp, etag;
};
std::optional<Avatar> avatar(const Store& store, std::string_view id);

// The guest's addresses, default first, then by id: id, label, address, latitude,
// longitude (null when absent), is_default.
nlohmann::json list_addresses(const Store& store, std::string_view id);
// Errors "invalid_address", "address_limit_reached".
nlohmann::json add_address(const Store& store, std::string_view id, std::string_view label,
                           std::string_view address, std::optional<double> latitude,
                           std::optional<double> longitude, bool is_default);
// Error "address_not_found".
void delete_address(const Store& store, std::string_view id, int64_t address_id);

}  // namespace qm::guest_identity
