#pragma once

// What a client of the helper does for itself first thing: make its process
// non-dumpable, so that no other process of its account may trace it, read its memory or
// take its descriptors (pidfd_getfd), even where it was not started set-group-ID. The
// helper turns away a peer that is dumpable.

namespace vantle::platform::security::SelfProtection {

// False when the kernel refused; the helper will then turn the process away.
[[nodiscard]] bool makeNonDumpable();

}  // namespace vantle::platform::security::SelfProtection
