#include "helper/HelperListenerDelegate.h"

#include "helper/HelperService.h"
#include "privileged/service/VantleHelperProtocol.h"

namespace vantle {

HelperListenerDelegate::HelperListenerDelegate(HelperLifetime::Pointer lifetime, std::string codeSigningRequirement,
                                               std::shared_ptr<ServiceOperations> operations,
                                               std::shared_ptr<platform::TaskGroup> tasks)
    : lifetime_(std::move(lifetime)),
      codeSigningRequirement_(std::move(codeSigningRequirement)),
      operations_(std::move(operations)),
      tasks_(std::move(tasks)) {}

bool HelperListenerDelegate::shouldAcceptNewConnection(platform::ipc::Connection& connection) {
  lifetime_->connectionOpened();
  connection.setExportedInterface(VantleHelperProtocol::interface());
  connection.setExportedObject(std::make_shared<HelperService>(lifetime_, operations_, tasks_));
  connection.setInvalidationHandler([lifetime = lifetime_] { lifetime->connectionClosed(); });
  return true;
}

}  // namespace vantle
