#pragma once

// Sets up every connection the listener admitted: exports the protocol's interface and a
// HelperService of its own. The lifetime counts every connection from the moment it is
// accepted, before admission, to its end, so that the idle exit never drops a client
// that reached the helper. It never turns a connection away: admission, against the
// requirement, happened before, and a client that failed it never gets here. Any thread.

#include <memory>
#include <string>

#include "platform/dispatch/TaskGroup.h"
#include "platform/ipc/Listener.h"
#include "privileged/service/HelperLifetime.h"
#include "privileged/service/ServiceOperations.h"

namespace vantle {

class HelperListenerDelegate final : public platform::ipc::ListenerDelegate {
 public:
  HelperListenerDelegate(HelperLifetime::Pointer lifetime, std::string codeSigningRequirement,
                         std::shared_ptr<ServiceOperations> operations, std::shared_ptr<platform::TaskGroup> tasks);

  void connectionArrived() override;
  void connectionEnded() override;
  bool shouldAcceptNewConnection(platform::ipc::Connection& connection) override;

  [[nodiscard]] const std::string& codeSigningRequirement() const { return codeSigningRequirement_; }

 private:
  const HelperLifetime::Pointer lifetime_;
  const std::string codeSigningRequirement_;
  const std::shared_ptr<ServiceOperations> operations_;
  const std::shared_ptr<platform::TaskGroup> tasks_;
};

}  // namespace vantle
