/*
 * Turns a connection's user id and approval into a checked caller, or into the refusal that ends
 * the request.
 */
#include "privileged/service/HelperRequest.h"

#include "privileged/service/UserAuthorization.h"

namespace vantle::HelperRequest {

std::expected<Caller, HelperRefusal> checkCaller(std::optional<std::uint32_t> user,
                                                 std::span<const std::uint8_t> approval,
                                                 const platform::UserDatabase& users,
                                                 const AdministratorAuthorization& authorization) {
  if (!user) return std::unexpected(HelperRefusal::notAllowed);
  // Looked up before any rights, so an administrator without a home folder still gets notAllowed,
  // not notAuthorized.
  auto home = UserAuthorization::homeDirectory(users, *user);
  if (!home) return std::unexpected(HelperRefusal::notAllowed);
  if (!UserAuthorization::isAdministrator(users, *user) && !authorization.approves(approval)) {
    return std::unexpected(HelperRefusal::notAuthorized);
  }
  // The home folder found above travels with the caller, which saves later steps a second lookup.
  return Caller{*user, std::move(*home)};
}

}  // namespace vantle::HelperRequest
