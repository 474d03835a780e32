#pragma once

// Whether an approval the client obtained grants the administrator right now, without
// asking anyone. An approval is the 32 bytes of an authorization's external form.
// This platform keeps no authorizations outside a process, so the helper's own
// authorization grants nothing; tests install one that does.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace vantle {

class AdministratorAuthorization {
 public:
  static constexpr std::size_t approvalSize = 32;
  static constexpr std::string_view administratorRight = "system.privilege.admin";

  virtual ~AdministratorAuthorization() = default;

  // False for an approval that is not exactly 32 bytes long; otherwise what grants says.
  [[nodiscard]] bool approves(std::span<const std::uint8_t> approval) const {
    return approval.size() == approvalSize && grants(approval);
  }

  // The helper's: grants nothing.
  [[nodiscard]] static std::shared_ptr<const AdministratorAuthorization> standard();

 protected:
  // Whether the 32-byte approval grants administratorRight, without interaction. Any
  // thread; must not block on a person.
  [[nodiscard]] virtual bool grants(std::span<const std::uint8_t> approval) const = 0;
};

}  // namespace vantle
