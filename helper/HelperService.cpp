/*
 * Turns a decoded message into a call on the shared operations and the result into a reply of
 * property-list values. receive is the outer guard; dispatch picks the operation by selector and
 * normally replies on the calling thread. A daemon command is planned there first, and if the plan
 * is accepted, the reply handle and the request's scope move together into a Running object that a
 * background task finishes. The lifetime thus counts the request as running until the holder of
 * the scope lets it go.
 */
#include "helper/HelperService.h"

#include <exception>
#include <system_error>
#include <utility>

#include "privileged/base/HelperIdentity.h"
#include "privileged/service/VantleHelperProtocol.h"

namespace vantle {
// Ends the request when it goes, on every path out of it, after the reply was sent.
class HelperService::RequestScope {
 public:
  explicit RequestScope(HelperLifetime::Pointer lifetime) : lifetime_(std::move(lifetime)) {
    lifetime_->requestBegan();
  }
  // The source is left null, so its destructor reports nothing and one requestBegan is matched by
  // one requestEnded however often the scope is moved.
  RequestScope(RequestScope&& other) noexcept : lifetime_(std::exchange(other.lifetime_, nullptr)) {}
  RequestScope(const RequestScope&) = delete;
  RequestScope& operator=(const RequestScope&) = delete;
  RequestScope& operator=(RequestScope&&) = delete;
  ~RequestScope() {
    if (lifetime_) lifetime_->requestEnded();
  }

 private:
  HelperLifetime::Pointer lifetime_;
};

namespace {

using platform::PropertyList;
using Protocol = std::string_view;

// Depends on the current connection, so it is asked while the message is being delivered; a
// background task gets the answer by value.
ServiceOperations::User connectionUser() {
  const auto connection = platform::ipc::Connection::current();
  if (!connection) return std::nullopt;
  return connection->effectiveUserIdentifier();
}

// No text becomes an empty array and a text becomes an array of one string, so the reply's length
// tells the two apart.
PropertyList::Array optionalString(const std::optional<std::string>& text) {
  if (!text) return {};
  return {*text};
}

PropertyList::Dictionary dictionary(const std::map<std::string, std::string>& map) {
  PropertyList::Dictionary result;
  result.reserve(map.size());
  for (const auto& [key, value] : map) result.appendUnchecked(key, value);
  return result;
}

// Requires an array holding only strings: both dereferences rely on the interface's check of the
// argument.
std::vector<std::string> strings(const PropertyList& array) {
  std::vector<std::string> result;
  for (const PropertyList& item : *array.array()) result.push_back(*item.string());
  return result;
}

}  // namespace

HelperService::HelperService(HelperLifetime::Pointer lifetime, std::shared_ptr<ServiceOperations> operations,
                             std::shared_ptr<platform::TaskGroup> tasks)
    : lifetime_(std::move(lifetime)), operations_(std::move(operations)), tasks_(std::move(tasks)) {}

void HelperService::receive(platform::ipc::Message message, platform::ipc::ReplyHandle reply) {
  try {
    dispatch(message, reply);
  } catch (...) {
    // The reply handle answers noReply as it goes; the request scope has ended the request.
  }
}

void HelperService::dispatch(platform::ipc::Message& message, platform::ipc::ReplyHandle& reply) {
  const Protocol selector = message.method->selector;
  const PropertyList::Array& arguments = message.arguments;
  // Answered before arguments[0] is read, because this request carries no arguments.
  if (selector == VantleHelperProtocol::protocolVersion) {
    // No caller check, no lifetime, no log line.
    reply.send({HelperIdentity::protocolVersion});
    return;
  }
  // The interface has checked every argument's kind.
  const std::int64_t version = *arguments[0].int64();
  // Read only on demand: moveLedgerToTrash carries just the version, so arguments[1] does not
  // exist for it.
  const auto approval = [&arguments]() -> const PropertyList::Data& { return *arguments[1].data(); };

  RequestScope request(lifetime_);
  if (selector == VantleHelperProtocol::runDaemonCommand) {
    const auto user = connectionUser();
    auto planned = operations_->planDaemonCommand(user, version, approval(), *arguments[2].string(),
                                                  *arguments[3].string());
    if (!planned) {
      reply.send({std::string(vantle::message(planned.error()))});
      return;
    }
    // After these moves the local scope is empty, so returning from here does not end the request.
    runDaemonCommand(std::move(*planned), user, std::move(reply), std::move(request));
    return;
  }

  const auto user = connectionUser();
  if (selector == VantleHelperProtocol::moveItemsToTrash) {
    const auto moved = operations_->moveToTrash(user, version, approval(), strings(arguments[2]));
    reply.send({dictionary(moved.moved), dictionary(moved.refused)});
  } else if (selector == VantleHelperProtocol::restoreItem) {
    reply.send(optionalString(
        operations_->putBack(user, version, approval(), *arguments[2].string(), *arguments[3].string())));
  } else if (selector == VantleHelperProtocol::moveLedgerToTrash) {
    reply.send(optionalString(operations_->moveLedgerToTrash(user, version)));
  } else if (selector == VantleHelperProtocol::makeTrash) {
    reply.send(optionalString(operations_->makeTrash(user, version, approval())));
  }
}

// What a background daemon command carries: the request stays running until the task
// has replied and lets it go.
struct HelperService::Running {
  std::vector<std::string> arguments;
  ServiceOperations::User user;
  platform::ipc::ReplyHandle reply;
  RequestScope request;

  void run(ServiceOperations& operations, std::stop_token stop) {
    reply.send(optionalString(operations.runDaemonCommand(arguments, user, std::move(stop))));
  }
};

void HelperService::runDaemonCommand(std::vector<std::string> arguments, ServiceOperations::User user,
                                     platform::ipc::ReplyHandle reply, RequestScope request) {
  // Shared by the closure and this function, so the reply and the scope are still at hand in the
  // catch block when start throws.
  auto running = std::make_shared<Running>(std::move(arguments), user, std::move(reply), std::move(request));
  try {
    // The closure keeps its own pointer to the operations, so they stay alive even if this service
    // goes first.
    tasks_->start([operations = operations_, running](std::stop_token stop) { running->run(*operations, stop); });
  } catch (const std::system_error&) {
    // No thread to be had: the command runs here, and the connection waits for it.
    running->run(*operations_, {});
  }
}

}  // namespace vantle
