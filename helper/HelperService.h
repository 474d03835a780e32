#pragma once

// The object each accepted connection exports: the six requests of the protocol, each
// taken through the same entry steps. Every request but the version query tells the
// lifetime it began, reads the caller's user id from the connection that carries it
// (none without one), hands its arguments to the operations, replies exactly once and
// then tells the lifetime it ended. A daemon command that passes its checks runs on a
// background task, which replies and ends the request when the command is over; the
// connection meanwhile delivers its next message.
//
// Holds the process-wide lifetime, the operations and the background tasks, no state of
// a request. receive runs on the connection's delivery thread; no exception leaves it,
// so a failure inside an operation costs its request the layer's noReply answer, never
// the process.

#include <memory>

#include "platform/dispatch/TaskGroup.h"
#include "platform/ipc/Connection.h"
#include "privileged/service/HelperLifetime.h"
#include "privileged/service/ServiceOperations.h"

namespace vantle {

class HelperService final : public platform::ipc::ExportedObject {
 public:
  // How many daemon commands the helper runs at once; the rest wait in line, each still
  // answered once. Its background tasks are a group of this many.
  static constexpr std::size_t concurrentDaemonCommands = 4;

  HelperService(HelperLifetime::Pointer lifetime, std::shared_ptr<ServiceOperations> operations,
                std::shared_ptr<platform::TaskGroup> tasks);

  void receive(platform::ipc::Message message, platform::ipc::ReplyHandle reply) override;

 private:
  class RequestScope;
  struct Running;

  void dispatch(platform::ipc::Message& message, platform::ipc::ReplyHandle& reply);
  void runDaemonCommand(std::vector<std::string> arguments, ServiceOperations::User user,
                        platform::ipc::ReplyHandle reply, RequestScope request);

  HelperLifetime::Pointer lifetime_;
  std::shared_ptr<ServiceOperations> operations_;
  std::shared_ptr<platform::TaskGroup> tasks_;
};

}  // namespace vantle
