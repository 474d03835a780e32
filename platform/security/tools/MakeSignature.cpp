// Writes the bytes of a .vantle_signature section for the build to add to a program:
//   vantle_make_signature OUTPUT TEAM BUNDLE-IDENTIFIER BUNDLE-VERSION [ENTITLEMENT...]
// Each entitlement is a key set to true. A TEAM or VERSION of "-" leaves that value out.

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/security/Signature.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s OUTPUT TEAM BUNDLE-IDENTIFIER BUNDLE-VERSION [ENTITLEMENT...]\n", argv[0]);
    return 2;
  }
  vantle::platform::security::Signature signature;
  const std::string absent = "-";
  if (argv[2] != absent) signature.teamIdentifier = argv[2];
  signature.bundleIdentifier = argv[3];
  if (argv[4] != absent) signature.bundleVersion = argv[4];
  for (int i = 5; i < argc; ++i) signature.entitlements.set(argv[i], true);
  const auto bytes = signature.encode();
  if (!bytes) {
    std::fprintf(stderr, "%s: a value is not UTF-8\n", argv[0]);
    return 1;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  return out ? 0 : 1;
}
