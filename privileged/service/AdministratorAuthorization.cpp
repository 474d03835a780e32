/*
 * Supplies the stock authorization, whose grants refuses any approval; standard() builds one
 * immutable instance on its first call and hands that same instance to later callers.
 */
#include "privileged/service/AdministratorAuthorization.h"

namespace vantle {
namespace {

class NoExternalAuthorization final : public AdministratorAuthorization {
 protected:
  bool grants(std::span<const std::uint8_t>) const override { return false; }
};

}  // namespace

std::shared_ptr<const AdministratorAuthorization> AdministratorAuthorization::standard() {
  static const std::shared_ptr<const AdministratorAuthorization> authorization =
      std::make_shared<NoExternalAuthorization>();
  return authorization;
}

}  // namespace vantle
