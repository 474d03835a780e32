#pragma once

// One run of the client: the command line's request sent to the helper, with the
// client's own record read before (list, put-back by one path) and brought up to date
// after (items moved or put back). The record never decides what the helper does: it
// only fills in the other half of a put-back, which the helper checks against its ledger.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "client/MoveRecordFile.h"
#include "client/VantleCommand.h"
#include "platform/ipc/Client.h"

namespace vantle::VantleSession {

// The helper's answer to a request, or why it could not be reached at all.
using Answer = std::expected<platform::ipc::Client::Result<platform::PropertyList::Array>, std::string>;
using Ask = std::function<Answer(const VantleCommand::Invocation& request)>;

// Runs the invocation; time is now, in seconds since 1970. A record that cannot be
// found, read or written fails list and the one-path put-back (status unrecorded); after
// a request the helper carried out, it only adds a warning, the status staying the
// helper's. A relative path given to put-back is taken from the working folder.
[[nodiscard]] VantleCommand::Output run(const VantleCommand::Invocation& invocation,
                                        std::expected<MoveRecordFile, std::string>& record, const Ask& ask,
                                        std::int64_t now, const std::string& workingFolder);

}  // namespace vantle::VantleSession
