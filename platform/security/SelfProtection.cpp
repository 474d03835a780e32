/*
 * Clears the calling process's dumpable flag and reports whether the kernel agreed.
 */
#include "platform/security/SelfProtection.h"

#include <sys/prctl.h>

namespace vantle::platform::security::SelfProtection {

bool makeNonDumpable() { return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0; }

}  // namespace vantle::platform::security::SelfProtection
