// Built into the client only under AddressSanitizer. Installed set-group-ID, the client
// cannot read its own environment (its /proc files are root's), so the runtime's options
// come from here; and LeakSanitizer's tracer may not attach to it unless root runs it, so
// its leak check runs only then (as the unit tests run it).

#include <unistd.h>

extern "C" const char* __lsan_default_options() { return ::getuid() == 0 ? "" : "detect_leaks=0"; }
