/*
 * Gives each admitted connection a HelperService of its own, while all those services share one
 * lifetime, one operations object and one task group, and passes a connection's arrival and end on
 * to that lifetime.
 */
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

void HelperListenerDelegate::connectionArrived() { lifetime_->connectionOpened(); }

void HelperListenerDelegate::connectionEnded() { lifetime_->connectionClosed(); }

bool HelperListenerDelegate::shouldAcceptNewConnection(platform::ipc::Connection& connection) {
  // HelperService reads its arguments without testing their kinds, so it must be exported together
  // with the interface that checks them.
  connection.setExportedInterface(VantleHelperProtocol::interface());
  connection.setExportedObject(std::make_shared<HelperService>(lifetime_, operations_, tasks_));
  return true;
}

}  // namespace vantle
