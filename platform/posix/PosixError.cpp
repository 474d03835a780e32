/*
 * Checks each code as the error is built, so description() never hands a null text to std::string.
 */
#include "platform/posix/PosixError.h"

#include <cstring>

namespace vantle::platform {
namespace {

bool isKnown(int code) { return code > 0 && ::strerrordesc_np(code) != nullptr; }

}  // namespace

PosixError::PosixError(int code) : code_(isKnown(code) ? code : EIO) {}

std::string PosixError::description() const { return ::strerrordesc_np(code_); }

}  // namespace vantle::platform
