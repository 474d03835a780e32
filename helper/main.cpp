// VantleHelper: the privileged helper, a root daemon started on demand.

#include "helper/HelperStartup.h"

int main() { return vantle::HelperStartup::run(vantle::platform::linuxFileSystem()); }
