/*
 * Orders version texts, renders a requirement as text and checks a signature against the same
 * fields. The rendered text is not evaluated here: CodeRequirement::unmetBy tests the fields
 * directly, so a changed clause has to be changed in both places.
 */
#include "platform/security/CodeRequirement.h"

namespace vantle::platform::security {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The digit run at position, without its leading zeros; position moves past it.
std::string_view digitRun(std::string_view text, std::size_t& position) {
  const std::size_t start = position;
  while (position < text.size() && isDigit(text[position])) ++position;
  // One digit is kept, so "000" becomes "0" and equals any other zero.
  std::string_view run = text.substr(start, position - start);
  while (run.size() > 1 && run.front() == '0') run.remove_prefix(1);
  return run;
}

}  // namespace

int compareVersions(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      const std::string_view x = digitRun(a, i);
      const std::string_view y = digitRun(b, j);
      // Without leading zeros the longer run is the larger number, and runs of equal length order
      // as text, so numbers of any length compare without overflow. For "1.10" and "1.9" the last
      // runs are "10" and "9": size 2 against 1 gives 1.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (const int order = x.compare(y); order != 0) return order < 0 ? -1 : 1;
      continue;
    }
    // As unsigned values, bytes above 127 sort after ASCII whether or not char is signed.
    const auto x = static_cast<unsigned char>(a[i++]);
    const auto y = static_cast<unsigned char>(b[j++]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

std::string CodeRequirement::text() const {
  std::string text = "identifier \"";
  text += identifier;
  text += "\" and anchor apple generic";
  text += " and certificate leaf[subject.OU] = \"";
  text += teamIdentifier;
  text += "\"";
  if (minimumVersion) {
    text += " and info[CFBundleVersion] >= \"";
    text += *minimumVersion;
    text += "\"";
  }
  text += " and certificate 1[field.1.2.840.113635.100.6.2.6]";
  text += " and certificate leaf[field.1.2.840.113635.100.6.1.13]";
  text += " and ! entitlement[\"com.apple.security.get-task-allow\"] exists";
  return text;
}

std::optional<CodeRequirement::Unmet> CodeRequirement::unmetBy(const Signature& signature) const {
  if (signature.bundleIdentifier != identifier) return Unmet::wrongIdentifier;
  if (signature.teamIdentifier != teamIdentifier) return Unmet::wrongTeam;
  // Once a minimum is set, a signature without a version counts as older.
  if (minimumVersion && (!signature.bundleVersion || compareVersions(*signature.bundleVersion, *minimumVersion) < 0)) {
    return Unmet::olderVersion;
  }
  if (signature.entitlements.contains(getTaskAllowEntitlement)) return Unmet::debuggable;
  return std::nullopt;
}

}  // namespace vantle::platform::security
