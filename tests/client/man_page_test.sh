#!/usr/bin/env bash
# The manual page vantle(1) builds from its one source, renders without a warning where
# groff is installed, and documents every exit status that vantle --help lists.
#   man_page_test.sh SCDOC SOURCE BUILT-PAGE VANTLE
set -uo pipefail
scdoc="$1" source="$2" built="$3" vantle="$4"
failures=0 passes=0
check() {
  if eval "$2"; then ((passes++)); else echo "FAIL: $1"; ((failures++)); fi
}

page=$(mktemp)
trap 'rm -f "$page"' EXIT
check "scdoc builds the page" '"$scdoc" <"$source" >"$page"'
check "the build made the page" '[[ -s $built ]]'
check "it is a section 1 page named vantle" 'grep -q "^\.TH \"vantle\" \"1\"" "$page"'
for section in NAME SYNOPSIS COMMANDS OPTIONS "EXIT STATUS" FILES; do
  check "it has the section $section" 'grep -q "^\.SH $section" "$page"'
done
if command -v groff >/dev/null; then
  check "groff renders it without a warning" '[[ -z $(groff -man -Tutf8 -ww -z "$page" 2>&1) ]]'
fi
# Each status line of the usage, "  N  text", has its entry in EXIT STATUS.
statuses=$("$vantle" --help | sed -n '/^exit status:/,/^[^ ]/s/^  \([0-9]\)  .*/\1/p')
check "the usage lists exit statuses" '[[ -n $statuses ]]'
documented=$(sed -n '/^\.SH EXIT STATUS/,/^\.SH /p' "$page")
for status in $statuses; do
  check "exit status $status is documented" 'grep -q "^\\\\fB$status\\\\fR" <<<"$documented"'
done

echo "$passes passed, $failures failed"
((failures == 0))
