#!/usr/bin/env bash
# local_session_test.sh CASE REPO BUILD_DIR: one case of the local session test.
set -uo pipefail
case_name=$1 repo=$2 build=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/kvo-session-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $1"; failures=$((failures + 1)); }
expect_line() {  # expect_line OUTPUT_FILE EXTENDED_REGEX
  grep -qE -- "$2" "$1" || fail "no line matching: $2"
}

case $case_name in
summary)
  "$repo/tools/local-session" --seconds 2 --no-build --build-dir "$build" >"$work/out" 2>&1
  code=$?
  cat "$work/out"
  [ $code = 0 ] || fail "local-session exited with $code"
  expect_line "$work/out" '^resource server: http://127\.0\.0\.1:[0-9]+, 2 files, [0-9]+ bytes, [1-9][0-9]* requests, exit 0$'
  expect_line "$work/out" '^game \(kvo_fake_game, pid [0-9]+\): exit 0; received:$'
  expect_line "$work/out" "^    frame hello:started 'hello'$"
  expect_line "$work/out" "^    frame hello:pong 'from-game' '\{\"from\":\"from-game\",\"pings\":1,\"waitedMs\":[0-9]+\}'$"
  expect_line "$work/out" '^client runtime \(pid [0-9]+\): exit 0; log:$'
  expect_line "$work/out" 'info: Resource hello/client\.lua 1/2$'
  expect_line "$work/out" 'info: Native IPC ready; client resources started$'
  expect_line "$work/out" 'info: \[hello\] hello resource started$'
  expect_line "$work/out" 'info: Game exited; client runtime stopped$'
  expect_line "$work/out" '^guardian \(pid [0-9]+\): exit 0; final state: stopped \(Game process exited; runtime monitor stopped\)'
  expect_line "$work/out" '^  status document MAC: verified; checks: manifest ok, unexpected files clear, game image match true'
  expect_line "$work/out" '^session: ok$'
  # Everything it started is gone.
  pids=$(sed -nE 's/.*game pid ([0-9]+), runtime pid ([0-9]+), guardian pid ([0-9]+)$/\1 \2 \3/p' "$work/out")
  [ -n "$pids" ] || fail "no pids in the start line"
  for pid in $pids; do kill -0 "$pid" 2>/dev/null && fail "pid $pid still runs"; done
  ;;
failing_runtime)
  # A build whose client runtime fails at once: the session must say so and fail.
  mkdir -p "$work/build/client" "$work/build/guardian" "$work/build/testing/"{fake_game,resource_server,session}
  for p in guardian/Brask-AntiCheat testing/fake_game/kvo_fake_game testing/resource_server/kvo_resource_server \
           testing/session/kvo_session_status; do
    ln -s "$build/$p" "$work/build/$p"
  done
  printf '#!/bin/sh\necho "Kvo client runtime: broken on purpose" >&2\nexit 3\n' >"$work/build/client/kvo_client_runtime"
  chmod +x "$work/build/client/kvo_client_runtime"
  "$repo/tools/local-session" --seconds 1 --no-build --build-dir "$work/build" >"$work/out" 2>&1
  code=$?
  cat "$work/out"
  [ $code != 0 ] || fail "local-session reported success with a failing runtime"
  expect_line "$work/out" '^client runtime \(pid [0-9]+\): exit 3; log:$'
  expect_line "$work/out" '^    Kvo client runtime: broken on purpose$'
  expect_line "$work/out" '^session problem: kvo_client_runtime exited with 3$'
  expect_line "$work/out" '^session problem: the client runtime never connected'
  expect_line "$work/out" '^guardian \(pid [0-9]+\): exit 0; final state: stopped'
  grep -q '^session: ok$' "$work/out" && fail "the summary says ok"
  ;;
resource_server_refusals)
  server=$build/testing/resource_server/kvo_resource_server
  mkdir -p "$work/empty" "$work/spaced/res" "$work/dotdot/bad name" "$work/linked/res"
  : >"$work/spaced/res/my script.lua"
  : >"$work/dotdot/bad name/client.lua"
  ln -s /etc/hostname "$work/linked/res/client.lua"
  while IFS='|' read -r folder message; do
    out=$(timeout 10 "$server" --resources "$work/$folder" 2>&1)
    code=$?
    [ $code = 1 ] || fail "$folder: exit $code, not 1"
    [[ $out == *"$message"* ]] || fail "$folder: '$out' lacks '$message'"
  done <<'CASES'
missing|not a folder:
empty|no resource files under
spaced|unsupported file name:
dotdot|unsupported resource name: bad name
linked|symbolic links are not served:
CASES
  out=$("$server" 2>&1); [ $? = 2 ] && [[ $out == usage:* ]] || fail "no usage error without --resources: $out"
  ;;
status_refusals)
  # A document that is not the guardian's under this key must never read as verified.
  status=$build/testing/session/kvo_session_status
  key=$(printf 'a%.0s' {1..64})
  printf '{"state":"healthy","detail":"d","mac":"%s"}' "$(printf '0%.0s' {1..64})" >"$work/forged.json"
  printf '{"state":"healthy","detail":"d"}' >"$work/unsigned.json"
  printf '{"state":' >"$work/broken.json"
  while IFS='|' read -r file key_text want_exit want_line; do
    out=$("$status" "$work/$file" 3 3< <(printf '%s' "$key_text") 2>&1)
    code=$?
    [ "$code" = "$want_exit" ] || fail "$file: exit $code, not $want_exit"
    grep -qxF -- "$want_line" <<<"$out" || fail "$file: no line '$want_line' in: $out"
  done <<CASES
forged.json|$key|0|mac=wrong
unsigned.json|$key|0|mac=unreadable
forged.json|short|0|mac=unreadable
broken.json|$key|1|state=unreadable
missing.json|$key|1|state=unreadable
CASES
  ;;
*) echo "unknown case $case_name"; exit 2 ;;
esac
[ $failures = 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "ok"
