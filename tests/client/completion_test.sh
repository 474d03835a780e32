#!/usr/bin/env bash
# The bash completion of vantle loads in a plain bash and completes what it should:
# command names, options, launchctl words, and for put-back the paths of the client's
# own record, read by the real client.
#   completion_test.sh COMPLETION-SCRIPT VANTLE
set -uo pipefail
script="$1"
vantle="$2"
failures=0 passes=0

bash -n "$script" || { echo "FAIL: $script does not parse"; exit 1; }
# shellcheck source=/dev/null
source "$script"
complete -p vantle >/dev/null || { echo "FAIL: sourcing it completes nothing for vantle"; exit 1; }

state=$(mktemp -d)
trap 'rm -rf "$state"' EXIT
mkdir -m 0700 "$state/vantle"
cat >"$state/vantle/moved.json" <<JSON
{"version": 1, "moved": [
  {"path": "/Applications/Podcast Studio.app", "trash": "$state/Podcast Studio.app", "time": 1},
  {"path": "/Applications/Weather.app", "trash": "$state/Weather.app", "time": 2}]}
JSON
touch "$state/Podcast Studio.app" "$state/Weather.app"
export XDG_STATE_HOME="$state"

# expect LABEL "EXPECTED WORDS, one per line" WORD...: completes the last word given.
expect() {
  local label="$1" expected="$2"
  shift 2
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _vantle 2>/dev/null
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort)
  if [[ $got == "$(printf '%s\n' "$expected" | sort)" ]]; then
    ((passes++))
  else
    echo "FAIL: $label: expected [$expected], got [$got]"
    ((failures++))
  fi
}

all=$'version\ntrash\nput-back\nlist\nmake-trash\nledger-to-trash\ndaemon\n--socket\n--json\n-0\n--help'
expect "every command and option" "$all" vantle ""
expect "command names by prefix" $'put-back' vantle pu
expect "two commands with one prefix" $'list\nledger-to-trash' vantle l
expect "commands past options" $'trash' vantle --json --socket /s tr
expect "the socket option" $'--socket' vantle --so
expect "launchctl words" $'bootstrap\nbootout' vantle daemon boot
expect "nothing past the daemon label's place" "" vantle daemon restart com.example.job ""
expect "put-back --last" $'--last' vantle put-back --la
expect "put-back by a recorded original path" $'/Applications/Podcast Studio.app' "$vantle" put-back /Applications/P
expect "put-back by a recorded Trash path, and the file there" \
  "$state/Weather.app"$'\n'"$state/Weather.app" "$vantle" put-back "$state/W"
expect "nothing after list" "" vantle list ""

echo "$passes passed, $failures failed"
((failures == 0))
