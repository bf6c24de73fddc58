#!/usr/bin/env bash
# local_session_test.sh CASE REPO BUILD_DIR: one case of the local session test.
set -uo pipefail
case_name=$1 repo=$2 build=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/kvo-session-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Every process the session starts inherits this mark, so what is left after
# the script exits can be found whatever its pid or name.
mark=kvo-session-test-$$-$RANDOM
export KVO_SESSION_TEST_MARK=$mark
marked_processes() {
  local f pid
  for f in /proc/[0-9]*/environ; do
    pid=${f#/proc/}; pid=${pid%/environ}
    [ "$pid" = $$ ] || [ "$pid" = "$BASHPID" ] && continue
    { tr '\0' '\n' <"$f"; } 2>/dev/null | grep -qxF "KVO_SESSION_TEST_MARK=$mark" &&
      echo "$pid $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | cut -c1-100)"
  done
}
# A build folder in $work/build with this build's programs but for a client
# runtime the case writes itself.
stub_build() {
  mkdir -p "$work/build/client" "$work/build/guardian" "$work/build/native" \
    "$work/build/testing/"{mod_host,resource_server,session,peers/game_server}
  for p in guardian/Brask-AntiCheat testing/mod_host/kvo_mod_host native/KvoMultiplayerNative.so \
           testing/resource_server/kvo_resource_server testing/session/kvo_session_status \
           testing/session/kvo_session_report testing/peers/game_server/kvo_game_server; do
    ln -s "$build/$p" "$work/build/$p"
  done
}
expect_none_left() {
  local left
  left=$(marked_processes)
  [ -z "$left" ] || fail "processes of the session are left ($1): $left"
}
failures=0
fail() { echo "FAIL: $1"; failures=$((failures + 1)); }
expect_line() {  # expect_line OUTPUT_FILE EXTENDED_REGEX
  grep -qE -- "$2" "$1" || fail "no line matching: $2"
}
# A fresh session folder DIR for the report: players 1 and 2 joined, nothing else yet.
two_players() {
  rm -rf "$1"; mkdir -p "$1/player-1" "$1/player-2"
  printf 'joined id=1 afterMs=10 fromConnectMs=5\n' >"$1/player-1/report.txt"
  printf 'joined id=2 afterMs=10 fromConnectMs=5\n' >"$1/player-2/report.txt"
}

case $case_name in
session)
  # Two players join the relay, player 2 sees player 1's proxy follow its
  # path and its chat line, the relay kicks player 2; every check passes,
  # the kept folder holds the summary document and each player's picture,
  # and nothing the session started is left.
  TMPDIR=$work "$repo/tools/local-session" --seconds 10 --no-build --build-dir "$build" --keep >"$work/out" 2>&1
  code=$?
  cat "$work/out"
  [ $code = 0 ] || fail "local-session exited with $code"
  for name in join proxy-follows walk-cycle voice typed-no-voice running clean-end chat monster-swing door equip armor kick overlay-picture mod-tick; do
    expect_line "$work/out" "^check $name +ok "
  done
  # Player 1's jump, ladder and swim as player 2 saw them.
  for name in ladder jump-fall swim; do expect_line "$work/out" "^check $name +ok "; done
  # Player 1's fight as player 2 saw it, the monster's strike back and the sword in hand.
  for name in remote-action cast burn ranged-shot hit-reaction weapon-in-hand; do
    expect_line "$work/out" "^check $name +ok "
  done
  expect_line "$work/out" '^    strike id=[12] hit=7[0-9]+ health=80$'
  expect_line "$work/out" '^    voice accepted id=1$'
  expect_line "$work/out" '^    voice accepted id=2$'
  expect_line "$work/out" '^resource server: http://127\.0\.0\.1:[0-9]+, 4 files, [0-9]+ bytes, [1-9][0-9]* requests, exit 0$'
  expect_line "$work/out" '^    join id=1 name=Player[12] serial=[0-9a-f]{32}$'
  # Ids go by the order of the welcomes, which a busy machine may swap.
  expect_line "$work/out" '^    refused id=[12] name=Player2 code=4 reason=kicked by the session$'
  expect_line "$work/out" '^1 +[12] +[0-9]+ '
  expect_line "$work/out" '^session: ok$'
  # The world item player 1 picked up and the identity player 2 saw it wear.
  for name in world-item identity; do expect_line "$work/out" "^check $name +ok "; done
  # Player 1's voice quieter once player 2 stepped away, and its meal as player 2 saw it.
  for name in voice-near-far meal; do expect_line "$work/out" "^check $name +ok "; done
  expect_line "$work/out" '^    eat id=[12] action=[0-9]+ item=itfo_apple$'
  expect_line "$work/out" '^    world item key=40[0-9][0-9] item=itfo_apple near id=[12] x=-?[0-9]+ y=-?[0-9]+ steadyMs=[0-9]+$'
  expect_line "$work/out" '^    world item pickup id=[12] key=40[0-9][0-9] revision=1 accepted=1$'
  expect_line "$work/out" '^    identity id=[12] body=74 head=76 skin=32$'
  # Player 2's diagnostic dumps, showing player 1.
  expect_line "$work/out" '^check debug-dumps +ok '
  # Player 1's bound key: the handler ran on press and release, the relay logged its events.
  expect_line "$work/out" '^check key-binding +ok .*"F6 pressed \(1\)" then "F6 released \(1\)"'
  expect_line "$work/out" '^    event id=[12] hello:key$'
  folder=$(sed -n 's/^session folder kept: //p' "$work/out")
  [ -d "$folder" ] || fail "no kept folder in: $(tail -n 3 "$work/out")"
  grep -q '"ok": true' "$folder/session.json" 2>/dev/null || fail "session.json does not say ok"
  for n in 1 2; do
    picture=$folder/player-$n-overlay.png
    grep -qxF "player $n overlay picture: $picture" "$work/out" || fail "player $n's picture is not named"
    [ "$(head -c 8 "$picture" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$picture is no PNG"
    [ "$(stat -c %s "$picture" 2>/dev/null || echo 0)" -gt 2000 ] || fail "$picture is (nearly) empty"
    for f in client-runtime.log guardian/status.json report.txt trace; do
      [ -s "$folder/player-$n/$f" ] || fail "kept folder lacks player-$n/$f"
    done
  done
  grep -q '"reason": "kicked"' "$folder/player-2/appdata/KvoMultiplayer/sessions/disconnect-player-2.json" ||
    fail "player 2's disconnect status does not say kicked"
  pids=$(sed -nE 's/.*game pid ([0-9]+), runtime pid ([0-9]+), guardian pid ([0-9]+)$/\1 \2 \3/p' "$work/out")
  [ -n "$pids" ] || fail "no pids in the start lines"
  for pid in $pids; do kill -0 "$pid" 2>/dev/null && fail "pid $pid still runs"; done
  expect_none_left "after a normal end"
  ;;
faults)
  # The faults on purpose: each is a check of its own and passes, and the
  # session still leaves nothing behind.
  TMPDIR=$work "$repo/tools/local-session" --seconds 5 --faults --no-build --build-dir "$build" >"$work/out" 2>&1
  code=$?
  cat "$work/out"
  [ $code = 0 ] || fail "local-session --faults exited with $code"
  for name in join proxy-follows running clean-end chat equip runtime-restart flood stranger wrong-password relay-vanished kick \
              overlay-picture; do
    expect_line "$work/out" "^check $name +ok "
  done
  expect_line "$work/out" '^    refused name=Intruder code=6 reason=invalid password$'
  expect_line "$work/out" '^    vanished$'
  expect_none_left "after the faults"
  ;;
interrupted)
  # Ctrl-C (INT to the whole process group) and a TERM to the script alone,
  # with a runtime that ignores TERM: the script still leaves nothing behind,
  # within its bound (5 s of grace, then KILL).
  stub_build
  # A runtime deaf to TERM: a signal ignored before exec stays ignored.
  printf '#!/bin/sh\ntrap "" TERM INT\nexec sleep 300\n' >"$work/build/client/kvo_client_runtime"
  chmod +x "$work/build/client/kvo_client_runtime"
  set -m  # the script gets a process group of its own, as a terminal's job has
  for how in group-INT script-TERM; do
    TMPDIR=$work "$repo/tools/local-session" --seconds 30 --players 1 --no-build --build-dir "$work/build" >"$work/$how.out" 2>&1 &
    script=$!
    for _ in $(seq 200); do grep -q '^== session running' "$work/$how.out" && break; sleep 0.05; done
    grep -q '^== session running' "$work/$how.out" || fail "$how: the session never ran: $(cat "$work/$how.out")"
    started=$SECONDS
    case $how in
      group-INT) kill -INT -- -"$script" ;;
      script-TERM) kill -TERM "$script" ;;
    esac
    wait "$script"
    code=$?
    [ $((SECONDS - started)) -le 10 ] || fail "$how: the script took $((SECONDS - started)) s to end"
    [ $code != 0 ] || fail "$how: the interrupted session exited 0"
    grep -q 'ignored TERM for 5s; killed' "$work/$how.out" || fail "$how: no note of the stubborn runtime: $(cat "$work/$how.out")"
    expect_none_left "$how"
    ls -d "$work"/kvo-session.* >/dev/null 2>&1 && fail "$how: the session folder was left"
  done
  set +m
  ;;
failing_runtime)
  # A build whose client runtime fails at once: the session must say so and fail.
  stub_build
  printf '#!/bin/sh\necho "Kvo client runtime: broken on purpose" >&2\nexit 3\n' >"$work/build/client/kvo_client_runtime"
  chmod +x "$work/build/client/kvo_client_runtime"
  "$repo/tools/local-session" --seconds 5 --players 1 --no-build --build-dir "$work/build" >"$work/out" 2>&1
  code=$?
  cat "$work/out"
  [ $code != 0 ] || fail "local-session reported success with a failing runtime"
  expect_line "$work/out" "^check clean-end +FAILED .*player 1's kvo_client_runtime exited with 3;"
  expect_line "$work/out" '^    Kvo client runtime: broken on purpose$'
  expect_line "$work/out" '^check join +ok '
  expect_line "$work/out" '^failed checks: running, clean-end, overlay-picture$'
  grep -q '^session: ok$' "$work/out" && fail "the summary says ok"
  expect_none_left "after a failing runtime"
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
bad_options)
  # Options the script cannot run with are named, exit 2, before anything starts.
  while IFS='|' read -r arguments message; do
    read -ra args <<<"$arguments"
    TMPDIR=$work "$repo/tools/local-session" --no-build --build-dir "$work/none" "${args[@]}" >"$work/out" 2>&1
    code=$?
    [ $code = 2 ] || fail "$arguments: exit $code, not 2: $(head -c 300 "$work/out")"
    grep -qF -- "$message" "$work/out" || fail "$arguments: no '$message' in: $(head -c 300 "$work/out")"
    ls -d "$work"/kvo-session.* >/dev/null 2>&1 && fail "$arguments: a session folder was made"
  done <<'CASES'
--seconds 08|--seconds takes a whole number from 5 to 240
--players 08|--players takes a whole number from 1 to 8
--seconds 4|--seconds takes a whole number from 5 to 240
--players 9|--players takes a whole number from 1 to 8
--bots 64|--bots takes a whole number from 0 to 63
--seed -1|--seed takes a whole number from 0 to 999999999
--seconds|--seconds takes a whole number from 5 to 240
--loud|unknown option --loud
--faults --players 1|--faults takes at least 2 players
--jobs 0|--jobs takes a whole number from 1 to 1024
--jobs|--jobs takes a whole number from 1 to 1024
--jobs 99999999999999999999|--jobs takes a whole number from 1 to 1024
--seconds 18446744073709551621|--seconds takes a whole number from 5 to 240
CASES
  expect_none_left "after refused options"
  ;;
tools_arguments)
  # The tools a newcomer runs: their arguments are checked before anything is
  # installed, configured or built, and their build jobs come from --jobs N,
  # else CMAKE_BUILD_PARALLEL_LEVEL, else the tool's default. cmake, ctest and
  # dpkg-query are stand-ins on PATH that record how they were called.
  mkdir -p "$work/bin" "$work/stub"
  calls=$work/calls
  printf '#!/bin/sh\necho "cmake $*" >>"%s"\ncase "$*" in *--build*) exit "${STUB_BUILD_EXIT:-0}";; esac\n' "$calls" >"$work/bin/cmake"
  printf '#!/bin/sh\necho "ctest $*" >>"%s"\n' "$calls" >"$work/bin/ctest"
  printf '#!/bin/sh\necho "dpkg-query" >>"%s"\nprintf "install ok installed"\n' "$calls" >"$work/bin/dpkg-query"
  chmod +x "$work/bin/"*
  : >"$work/stub/build.ninja"
  tool() {  # tool EXIT OUTPUT_PATTERN TOOL ARGS...: run with the stand-ins, without CI and with $level as the jobs variable
    local want=$1 pattern=$2 code; shift 2
    : >"$calls"
    env -u CI -u KVO_FULL -u CMAKE_BUILD_PARALLEL_LEVEL PATH="$work/bin:$PATH" ${level:+CMAKE_BUILD_PARALLEL_LEVEL=$level} \
      "$@" >"$work/out" 2>&1
    code=$?
    [ "$code" = "$want" ] || fail "$*: exit $code, not $want: $(head -c 300 "$work/out")"
    [ -z "$pattern" ] || grep -qE -- "$pattern" "$work/out" || fail "$*: no '$pattern' in: $(head -c 300 "$work/out")"
  }
  untouched() { [ -s "$calls" ] && fail "$1: ran $(tr '\n' ';' <"$calls")"; }
  called() { grep -qxF -- "$2" "$calls" || fail "$1: no call '$2' in: $(tr '\n' ';' <"$calls")"; }
  level=""
  tool 0 '^usage: tools/fuzz \[--jobs N\] NAME SECONDS$' "$repo/tools/fuzz" --help
  grep -qE '^targets: .*\blua_json\b' "$work/out" || fail "tools/fuzz --help lists no targets"
  untouched "tools/fuzz --help"
  while IFS='|' read -r arguments message; do
    read -ra args <<<"$arguments"
    tool 2 "$message" "$repo/tools/fuzz" "${args[@]}"
    untouched "tools/fuzz $arguments"
  done <<'CASES'
nope 5|^tools/fuzz: no fuzz target 'nope'; the targets: .*lua_json
lua_json 0|^tools/fuzz: SECONDS takes a whole number from 1 to 86400, not '0'$
lua_json 5s|SECONDS takes a whole number from 1 to 86400, not '5s'
lua_json 86401|SECONDS takes a whole number from 1 to 86400
lua_json|^usage: tools/fuzz
lua_json 5 6|^usage: tools/fuzz
--loud lua_json 5|^tools/fuzz: unknown option '--loud'$
--jobs 0 lua_json 5|^tools/fuzz: --jobs takes a whole number from 1 to 1024, not '0'$
CASES
  # The build stand-in fails, so nothing runs after it.
  STUB_BUILD_EXIT=1 tool 1 '' "$repo/tools/fuzz" --jobs 3 lua_json 5
  called "tools/fuzz --jobs 3" "cmake --build --preset fuzz -j3 --target fuzz_lua_json"
  level=4 STUB_BUILD_EXIT=1 tool 1 '' "$repo/tools/fuzz" lua_json 5
  called "tools/fuzz with CMAKE_BUILD_PARALLEL_LEVEL=4" "cmake --build --preset fuzz -j4 --target fuzz_lua_json"
  # A name is compared whole: a line feed does not smuggle a target in.
  tool 2 "^tools/fuzz: no fuzz target 'lua_json\\?nope'" "$repo/tools/fuzz" $'lua_json\nnope' 5
  untouched "tools/fuzz with a line feed in NAME"
  level=x tool 2 "CMAKE_BUILD_PARALLEL_LEVEL takes a whole number from 1 to 1024, not 'x'" "$repo/tools/fuzz" lua_json 5
  untouched "tools/fuzz with CMAKE_BUILD_PARALLEL_LEVEL=x"

  # tools/test hands what follows its own options to ctest.
  level=""
  tool 0 '^usage: tools/test \[--jobs N\] \[CTEST-ARGUMENTS \.\.\.\]$' "$repo/tools/test" --help
  untouched "tools/test --help"
  tool 0 '' "$repo/tools/test" --jobs 3 -R 'a b'
  called "tools/test --jobs 3" "cmake --build --preset dev -j3"
  called "tools/test --jobs 3" "ctest --preset dev -j3 -R a b"
  tool 0 '' "$repo/tools/test" -N
  called "tools/test" "cmake --build --preset dev -j$(nproc)"
  called "tools/test" "ctest --preset dev -j$(nproc) -N"
  level=5 tool 0 '' "$repo/tools/test" -N
  called "tools/test with CMAKE_BUILD_PARALLEL_LEVEL=5" "ctest --preset dev -j5 -N"
  level=5 tool 0 '' "$repo/tools/test" --jobs 2
  called "tools/test --jobs 2 over CMAKE_BUILD_PARALLEL_LEVEL=5" "cmake --build --preset dev -j2"
  level=""
  tool 2 '^tools/test: --jobs goes before the ctest arguments$' "$repo/tools/test" -R x --jobs 3
  untouched "tools/test -R x --jobs 3"
  # ctest would take --jobs=3 in silence and run on every core.
  tool 2 '^tools/test: --jobs takes its number as the next argument' "$repo/tools/test" --jobs=3
  untouched "tools/test --jobs=3"
  tool 2 '^tools/test: --jobs takes a whole number from 1 to 1024, not '"'"'08'"'"'$' "$repo/tools/test" --jobs 08
  tool 2 '^tools/test: --jobs takes a number$' "$repo/tools/test" --jobs
  level=0 tool 2 "CMAKE_BUILD_PARALLEL_LEVEL takes a whole number from 1 to 1024, not '0'" "$repo/tools/test"
  untouched "tools/test with CMAKE_BUILD_PARALLEL_LEVEL=0"

  level=""
  tool 0 '^usage: tools/setup$' "$repo/tools/setup" --help
  untouched "tools/setup --help"
  tool 2 "^tools/setup: unknown argument '--yes'$" "$repo/tools/setup" --yes
  untouched "tools/setup --yes"
  tool 0 '' "$repo/tools/setup"
  called "tools/setup" "dpkg-query"

  # tools/local-session builds in an already configured folder; the stand-in
  # build makes no programs, so it stops there.
  tool 1 'missing' "$repo/tools/local-session" --build-dir "$work/stub" --jobs 3
  called "tools/local-session --jobs 3" "cmake --build $work/stub -j 3 --target kvo_resource_server kvo_session_status kvo_session_report kvo_game_server kvo_mod_host KvoMultiplayerNative kvo_client_runtime Brask-AntiCheat kvo_enet_stranger kvo_join_secret"
  level=6 tool 1 'missing' "$repo/tools/local-session" --build-dir "$work/stub"
  grep -q "^cmake --build $work/stub -j 6 --target " "$calls" || fail "tools/local-session ignored CMAKE_BUILD_PARALLEL_LEVEL: $(cat "$calls")"
  level="" tool 1 'missing' "$repo/tools/local-session" --build-dir "$work/stub"
  grep -q "^cmake --build $work/stub --target " "$calls" || fail "tools/local-session without jobs: $(cat "$calls")"
  level=x tool 2 '^local-session: CMAKE_BUILD_PARALLEL_LEVEL takes a whole number from 1 to 1024$' \
    "$repo/tools/local-session" --build-dir "$work/stub"
  untouched "tools/local-session with CMAKE_BUILD_PARALLEL_LEVEL=x"
  ;;
report_text)
  # A check's detail quotes files the session's programs wrote, cut at a byte
  # count: text that is not whole UTF-8 still gives the summary document and
  # the named failures.
  report=$build/testing/session/kvo_session_report
  mkdir -p "$work/s/player-1"
  printf 'check running ok every program ran\ncheck kick failed status: {"reason": "Tsch\xc3\n' >"$work/s/facts.txt"
  "$report" --dir "$work/s" --players 1 >"$work/out" 2>&1
  code=$?
  cat "$work/out"
  [ $code = 1 ] || fail "exit $code, not 1"
  expect_line "$work/out" '^failed checks: join, kick, mod-tick$'
  grep -q '"ok": false' "$work/s/session.json" 2>/dev/null && grep -q '"detail": "status: {' "$work/s/session.json" ||
    fail "session.json is not the summary: $(head -c 200 "$work/s/session.json")"
  ;;
tool_refusals)
  # What the session's helper programs refuse from their callers: named, exit 2, nothing started.
  host=$build/testing/mod_host/kvo_mod_host
  stranger=$build/testing/peers/game_server/kvo_enet_stranger
  secret=$build/testing/session/kvo_join_secret
  many=$(seq -s, 1 65)
  long=$(printf 'p%.0s' {1..257})
  while IFS='|' read -r program arguments input message; do
    read -ra args <<<"$arguments"
    out=$(printf '%s' "$input" | XDG_CONFIG_HOME=$work/config timeout 20 "$program" "${args[@]}" 2>&1)
    code=$?
    [ $code = 2 ] || fail "$(basename "$program") $arguments: exit $code, not 2: $out"
    [[ $out == *"$message"* ]] || fail "$(basename "$program") $arguments: '$out' lacks '$message'"
  done <<CASES
$host|--mod none --stop-file $work/stop --report $work/r --swings 12a||--swings: not a time in ms: 12a
$host|--mod none --stop-file $work/stop --report $work/r --swings 1,,2||--swings: not a time in ms
$host|--mod none --stop-file $work/stop --report $work/r --swings 1234567890||--swings: not a time in ms
$host|--mod none --stop-file $work/stop --report $work/r --swings $many||--swings: at most 64 swings
$host|--mod none --stop-file $work/stop --report $work/r --swings 1:0||--swings: a swing is held 1 to 5000 ms
$host|--mod none --stop-file $work/stop --report $work/r --swings 1:5001||--swings: a swing is held 1 to 5000 ms
$host|--mod none --stop-file $work/stop --report $work/r --swings 1:x||--swings: not a time in ms: x
$host|--mod none --stop-file $work/stop --report $work/r --equip-at 600001||--equip-at
$host|--mod none --stop-file $work/stop --report $work/r --equip-at soon||--equip-at
$host|--mod none --stop-file $work/stop --report $work/r --armor-at 600001||--armor-at
$host|--mod none --stop-file $work/stop --report $work/r --armor-at -1||--armor-at
$host|--mod none --stop-file $work/stop --report $work/r --voice-tone yes||yes
$host|--mod none --stop-file $work/stop --report $work/r --step-away 300||--step-away: expected <heard ms>:<units
$host|--mod none --stop-file $work/stop --report $work/r --step-away 300:0||--step-away: expected
$host|--mod none --stop-file $work/stop --report $work/r --step-away 300:100001||--step-away: expected
$host|--mod none --stop-file $work/stop --report $work/r --step-away soon:10||--step-away: expected
$stranger|||--port is required
$stranger|--port 70000||--port
$secret|--server-id s||the password takes 1 to 256 bytes
$secret|--server-id s|$long|the password takes 1 to 256 bytes
$secret|||--server-id
CASES
  [ -e "$work/r" ] && fail "a refused kvo_mod_host wrote its report"
  # The identity the relay gives a player: a name of 1 to 16 bytes and three indexes of 0 to 255.
  relay=$build/testing/peers/game_server/kvo_game_server
  for bad in Player1 =1/2/3 Player1=1/2 Player1=1/2/256 Player1=a/2/3 Player1=1//3 Player1=1/2/3/4 \
             Player1=1/2/ ABCDEFGHIJKLMNOPQ=1/2/3; do
    out=$(timeout 10 "$relay" --identity "$bad" 2>&1)
    code=$?
    [ $code = 2 ] && [[ $out == *"--identity: expected <name>=<body>/<head>/<skin>"* ]] ||
      fail "kvo_game_server --identity $bad: exit $code: $out"
  done
  ;;
report_walk_cycle)
  # Player 1 walks east at 200 u/s for 6 s, then stands for 3 s; player 2's
  # proxy follows 100 ms behind and plays what each row says while moving and
  # while standing. Only the walk-run blend space with its input up, then
  # down, passes; a meal played standing is not the walk cycle's to judge.
  report=$build/testing/session/kvo_session_report
  while IFS='|' read -r moving_anim still_anim want; do
    two_players "$work/w"
    awk -v moving="$moving_anim" -v still="$still_anim" 'BEGIN {
      for (i = 0; i < 540; i++) {
        t = i * 1000 / 60; x = (t < 6000 ? t : 6000) * 0.2
        d = t - 100; px = (d < 0 ? 0 : (d < 6000 ? d : 6000)) * 0.2
        printf "%.3f 900.0 1 self %.2f 0.00 0.00\n", t, x > "'"$work/w/player-1/trace"'"
        printf "%.3f 900.0 2 self 0.00 500.00 0.00 proxy 1 %.2f 0.00 0.00 anim 1 %s\n", t, px, (d < 6000 ? moving : still) > "'"$work/w/player-2/trace"'"
      } }'
    "$report" --dir "$work/w" --players 2 >"$work/out" 2>&1
    grep -qE "^check walk-cycle +$want " "$work/out" ||
      fail "moving '$moving_anim', still '$still_anim': not $want: $(grep -E 'walk-cycle|proxy-follows' "$work/out")"
  done <<'CASES'
BS_Man_N_WalkRun_F 1.000|BS_Man_N_WalkRun_F 0.000|ok
- -1|- -1|FAILED
Jump_BS_S 1.000|BS_Man_N_WalkRun_F 0.000|FAILED
BS_Man_N_WalkRun_F 0.100|BS_Man_N_WalkRun_F 0.000|FAILED
BS_Man_N_WalkRun_F 1.000|BS_Man_N_WalkRun_F 1.000|FAILED
BS_Man_N_WalkRun_F 1.000|A_Man_ConsumeFood_02 0.000|ok
CASES
  # Player 1 walks east for 1 s and stands for 1 s, four times over; player
  # 2's proxy follows 100 ms behind and its walk cycle turns with each start
  # and stop the row's ms after the proxy's place does (negative: before, as
  # the newest snapshots lead the placement). Late by a loaded machine's
  # burst of snapshots or early by up to the placement's delay passes; early
  # past what any snapshot could have said, or a whole leg late, does not.
  while IFS='|' read -r lag want; do
    two_players "$work/w"
    awk -v lag="$lag" 'function x_at(t,   leg, k) { if (t < 0) return 0; leg = int(t / 2000); k = t - leg * 2000
                                                  return (leg > 3 ? 4 : leg) * 200 + (leg > 3 ? 0 : (k < 1000 ? k : 1000) * 0.2) }
      function moving(t) { return t >= 0 && t < 8000 && t - int(t / 2000) * 2000 < 1000 }
      BEGIN {
      for (i = 0; i < 600; i++) {
        t = i * 1000 / 60; d = t - 100
        printf "%.3f 900.0 1 self %.2f 0.00 0.00\n", t, x_at(t) > "'"$work/w/player-1/trace"'"
        printf "%.3f 900.0 2 self 0.00 500.00 0.00 proxy 1 %.2f 0.00 0.00 anim 1 BS_Man_N_WalkRun_F %s\n", t, x_at(d),
          (moving(d - lag) ? "1.000" : "0.000") > "'"$work/w/player-2/trace"'"
      } }'
    "$report" --dir "$work/w" --players 2 >"$work/out" 2>&1
    grep -qE "^check walk-cycle +$want " "$work/out" ||
      fail "walk cycle $lag ms after the proxy's place: not $want: $(grep -E 'walk-cycle|proxy-follows' "$work/out")"
  done <<'CASES'
0|ok
400|ok
-100|ok
-250|FAILED
1000|FAILED
CASES
  # Player 1 walks east for 6 s, swimming (its game's movement state traced as
  # the row says) from 2 s to 4 s, then stands; player 2's proxy swims then.
  # The swim is another row's to judge only when player 1's game said so.
  while IFS='|' read -r state want; do
    two_players "$work/w"
    awk -v state="$state" 'function swim(t) { return t >= 2000 && t < 4000 }
      BEGIN {
      for (i = 0; i < 540; i++) {
        t = i * 1000 / 60; x = (t < 6000 ? t : 6000) * 0.2
        d = t - 100; px = (d < 0 ? 0 : (d < 6000 ? d : 6000)) * 0.2
        traced = state == "-" ? "" : sprintf(" state %d", swim(t) ? state : 1)
        printf "%.3f 900.0 1 self %.2f 0.00 0.00 yaw 0.00%s\n", t, x, traced > "'"$work/w/player-1/trace"'"
        anim = swim(d) ? "ALS_Swim_WalkRun_F_NLH 1.000" : (d < 6000 ? "BS_Man_N_WalkRun_F 1.000" : "BS_Man_N_WalkRun_F 0.000")
        printf "%.3f 900.0 2 self 0.00 500.00 0.00 proxy 1 %.2f 0.00 0.00 anim 1 %s\n", t, px, anim > "'"$work/w/player-2/trace"'"
      } }'
    "$report" --dir "$work/w" --players 2 >"$work/out" 2>&1
    grep -qE "^check walk-cycle +$want " "$work/out" ||
      fail "player 1 swimming in state '$state': not $want: $(grep -E 'walk-cycle' "$work/out")"
  done <<'CASES'
2|ok
1|FAILED
-|FAILED
CASES
  ;;
report_figures)
  # Figures the summary cannot measure read "n/a", never a sentinel; the
  # packets received come from the report's last "net" line, after the
  # connection lines that share its prefix.
  report=$build/testing/session/kvo_session_report
  two_players "$work/f"
  printf 'net connected=1 proxies=1\nvoice tone on at=2000.000\nvoice tone off at=3200.000\nnet packetsSent=10 packetsReceived=600\n' \
    >>"$work/f/player-1/report.txt"
  awk 'BEGIN { for (i = 0; i <= 600; i++) {
      t = i * 1000 / 60
      printf "%.3f 900.0 1 self 0.00 0.00 0.00\n", t > "'"$work/f/player-1/trace"'"
      printf "%.3f 900.0 2 self 0.00 500.00 0.00 proxy 1 0.00 0.00 0.00\n", t > "'"$work/f/player-2/trace"'" } }'
  printf 'fact 2 runtimeCpuPercent 3.5\nfact 2 runtimeRssKb 20480\nfact 2 guardianCpuPercent 1.0\nfact 2 guardianRssKb 10240\n' \
    >"$work/f/facts.txt"
  "$report" --dir "$work/f" --players 2 >"$work/out" 2>&1
  cat "$work/out"
  expect_line "$work/out" '^1 +1 .* n/a +n/a *$'
  expect_line "$work/out" '^2 +2 .* 3\.5%/20 +1\.0%/10 *$'
  expect_line "$work/out" '^check voice +FAILED .* none of them after push-to-talk'
  grep -q -- '-1 ms' "$work/out" && fail "a sentinel in the summary: $(grep -- '-1 ms' "$work/out")"
  rates=$(grep -o '"packetsReceivedPerSecond": [^,]*' "$work/f/session.json" | tr '\n' ' ')
  [ "$rates" = '"packetsReceivedPerSecond": 60.0 "packetsReceivedPerSecond": null ' ] ||
    fail "packets received per second: $rates, not 60.0 for player 1 and null for player 2"
  ;;
report_mod_tick)
  # Each player's trace gives its mod's tick in each frame (wall, thread CPU):
  # the row shows their p50/p99/max beside the frame's. Only a tick traced in
  # (nearly) every frame and within its frame passes.
  report=$build/testing/session/kvo_session_report
  while IFS='|' read -r spoil want; do
    two_players "$work/m"
    awk -v spoil="$spoil" 'BEGIN { for (i = 0; i < 600; i++) { t = i * 1000 / 60
        tick = sprintf(" tick %.1f %.1f", 100 + i % 100, 80 + i % 100)
        printf "%.3f 900.0 1 self 0.00 0.00 0.00 yaw 0.00%s\n", t, tick > "'"$work/m/player-1/trace"'"
        if (spoil == "untraced" || (spoil == "one-untraced" && i == 300)) tick = ""
        if (spoil == "over-frame" && i == 300) tick = " tick 950.0 900.0"
        printf "%.3f 900.0 2 self 0.00 500.00 0.00 yaw 0.00%s\n", t, tick > "'"$work/m/player-2/trace"'" } }'
    "$report" --dir "$work/m" --players 2 >"$work/out" 2>&1
    grep -qE "^check mod-tick +$want " "$work/out" ||
      fail "$spoil: not $want: $(grep -E 'mod-tick' "$work/out")"
    if [ "$spoil" = none ]; then
      expect_line "$work/out" '^1 +1 .* 900/900/900 +149/198/199 +129/178/179 +n/a +n/a *$'
      expect_line "$work/out" '^check mod-tick +ok +player 1: mod tick in 600 of 600 frames, p50/p99/max 149/198/199 us \(thread CPU 129/178/179\) of a frame.s 900/900/900; player 2: '
      grep -q '"modTickUs": {' "$work/m/session.json" || fail "session.json has no modTickUs"
    fi
    if [ "$spoil" = untraced ]; then
      expect_line "$work/out" '^2 +2 .* 900/900/900 +n/a +n/a +n/a +n/a *$'
      expect_line "$work/out" '^check mod-tick +FAILED .*player 2: no mod tick in 600 frames'
    fi
  done <<'CASES'
none|ok
one-untraced|ok
untraced|FAILED
over-frame|FAILED
CASES
  ;;
report_pictures)
  # Each player's last overlay picture (1280x720 RGBA): transparent but for
  # the panel (its Wave button in #3a6ee8) at the right. Only a picture with
  # every pixel outside the panel and chat transparent and the button drawn
  # passes; a missing picture fails.
  report=$build/testing/session/kvo_session_report
  while IFS='|' read -r spoil want; do
    two_players "$work/p"
    for n in 1 2; do
      python3 - "$work/p/player-$n-overlay.png" "$([ "$n" = 2 ] && echo "$spoil" || echo none)" <<'PY'
import struct, sys, zlib
path, spoil = sys.argv[1], sys.argv[2]
w, h = 1280, 720
rows = []
for y in range(h):
    row = bytearray(w * 4)
    for x in range(w):
        px = (0, 0, 0, 0)
        if 948 <= x < 1240 and 40 <= y < 300: px = (18, 22, 34, 215)
        if 964 <= x < 1084 and 250 <= y < 285 and spoil != "no-button": px = (0x3a, 0x6e, 0xe8, 255)
        if spoil == "dark-corner" and x < 4 and y < 4: px = (18, 22, 34, 215)
        if spoil == "dark-middle" and 600 <= x < 602 and 300 <= y < 302: px = (0, 0, 0, 1)
        row[x * 4:x * 4 + 4] = bytes(px)
    rows.append(b"\0" + bytes(row))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(b"".join(rows))) + chunk(b"IEND", b"")
if spoil != "missing": open(path, "wb").write(png)
PY
    done
    "$report" --dir "$work/p" --players 2 --pictures >"$work/out" 2>&1
    grep -qE "^check overlay-picture +$want " "$work/out" ||
      fail "$spoil: not $want: $(grep -E 'overlay-picture' "$work/out")"
  done <<'CASES'
none|ok
dark-corner|FAILED
dark-middle|FAILED
no-button|FAILED
missing|FAILED
CASES
  ;;
report_jumps)
  # Player 1 walks east at 200 u/s and at 3 s its path jumps 8000 units (a
  # teleport); player 2's proxy follows 100 ms behind and crosses the jump in
  # the row's frames (0: never). The jump's frames are left out of the error
  # and counted apart; a proxy that never arrives is named and its error counts.
  report=$build/testing/session/kvo_session_report
  while IFS='|' read -r cross want_max want_jumps; do
    two_players "$work/j"
    awk -v cross="$cross" 'function x_at(t) { return t < 0 ? 0 : t * 0.2 + (t >= 3000 ? 8000 : 0) }
      BEGIN { for (i = 0; i < 360; i++) {
        t = i * 1000 / 60; d = t - 100; f = (d - 3000) * 60 / 1000
        px = x_at(d)
        if (d >= 3000 && (cross == 0 || f < cross)) px = cross == 0 ? x_at(2999) : x_at(2999) + (x_at(d) - x_at(2999)) * (f + 1) / (cross + 1)
        printf "%.3f 900.0 1 self %.2f 0.00 0.00\n", t, x_at(t) > "'"$work/j/player-1/trace"'"
        printf "%.3f 900.0 2 self 0.00 500.00 0.00 proxy 1 %.2f 0.00 0.00\n", t, px > "'"$work/j/player-2/trace"'" } }'
    "$report" --dir "$work/j" --players 2 >"$work/out" 2>&1
    row=$(grep -E '^2 +2 ' "$work/out")
    max=$(awk '{ split($6, e, "/"); printf "%d", e[3] }' <<<"$row")
    jumps=$(awk '{ print $11 }' <<<"$row")
    [ "$jumps" = "$want_jumps" ] || fail "crossing in $cross frames: jumps/frames $jumps, not $want_jumps: $row"
    if [ "$want_max" = small ]; then [ "$max" -le 150 ] || fail "crossing in $cross frames: max error $max: $row"
    else [ "$max" -ge 7000 ] || fail "crossing in $cross frames: max error $max, not the jump: $row"; fi
  done <<'CASES'
4|small|1/4
1|small|1/1
0|large|1/0!1
CASES
  ;;
report_bots)
  # The relay's synthetic players are measured too: a bot's proxy far from
  # the path the relay gave it is the row's worst, named; without --bots it
  # is not measured.
  report=$build/testing/session/kvo_session_report
  two_players "$work/b"
  awk 'BEGIN { for (i = 0; i < 360; i++) { t = i * 1000 / 60
      printf "%.3f 900.0 1 self %.2f 0.00 0.00 proxy 2 0.00 500.00 0.00 proxy 101 99999.00 99999.00 0.00\n", t, t * 0.2 > "'"$work/b/player-1/trace"'"
      printf "%.3f 900.0 2 self 0.00 500.00 0.00\n", t > "'"$work/b/player-2/trace"'" } }'
  "$report" --dir "$work/b" --players 2 --bots 1 --seed 7 >"$work/out" 2>&1
  expect_line "$work/out" '^1 +1 +[0-9]+ .* bot 1 '
  grep -q '"bot": 1' "$work/b/session.json" || fail "session.json lists no bot proxy"
  "$report" --dir "$work/b" --players 2 >"$work/out" 2>&1
  expect_line "$work/out" '^1 +1 +[0-9]+ .* 0\.0/0\.0/0\.0 .* player 2 '
  ;;
report_typed_voice)
  # Player 1 types V into its open chat from 1 s to 1.1 s, then holds
  # push-to-talk from 2 s; player 2's speaker plays sound from the row's
  # first ms to its last. Only silence while V was text passes.
  report=$build/testing/session/kvo_session_report
  while IFS='|' read -r typed from to want; do
    two_players "$work/t"
    [ "$typed" = 1 ] && printf 'voice typed on at=1000.000\nvoice typed off at=1100.000\n' >>"$work/t/player-1/report.txt"
    printf 'voice tone on at=2000.000\nvoice tone off at=3200.000\n' >>"$work/t/player-1/report.txt"
    awk -v from="$from" -v to="$to" 'BEGIN { for (t = from; t <= to; t += 10) printf "%.3f 0.30000 0.30000\n", t > "'"$work/t/player-2/voice"'" }'
    "$report" --dir "$work/t" --players 2 >"$work/out" 2>&1
    [ "$typed" = 1 ] || grep -q 'never typed V into its open chat' "$work/out" || fail "no word that V was never typed"
    grep -qE "^check typed-no-voice +$want " "$work/out" ||
      fail "typed $typed, sound $from..$to ms: not $want: $(grep -E 'typed-no-voice' "$work/out")"
  done <<'CASES'
1|2100|3300|ok
1|1050|1090|FAILED
1|1600|1650|FAILED
1|1750|3300|ok
0|2100|3300|FAILED
CASES
  ;;
report_voice_distance)
  # Player 1 stands at the origin and talks from 2 s to 3.2 s; player 2
  # listens 1200 units away, facing it side on, and from 2.6 s on at the
  # row's distance, where its speaker plays the row's far level. Only a far
  # voice clearly quieter than the near one passes.
  report=$build/testing/session/kvo_session_report
  while IFS='|' read -r far near_level far_level want; do
    rm -rf "$work/v"; mkdir -p "$work/v/player-1" "$work/v/player-2"
    printf 'joined id=1 afterMs=10 fromConnectMs=5\nvoice tone on at=2000.000\nvoice tone off at=3200.000\n' \
      >"$work/v/player-1/report.txt"
    printf 'joined id=2 afterMs=10 fromConnectMs=5\n' >"$work/v/player-2/report.txt"
    awk -v far="$far" -v near_level="$near_level" -v far_level="$far_level" 'BEGIN {
      for (i = 0; i < 360; i++) {
        t = i * 1000 / 60; y = t < 2600 ? 1200 : far
        printf "%.3f 900.0 1 self 0.00 0.00 0.00 yaw 0.00\n", t > "'"$work/v/player-1/trace"'"
        printf "%.3f 900.0 2 self 0.00 %.2f 0.00 proxy 1 0.00 0.00 0.00 yaw 0.00\n", t, y > "'"$work/v/player-2/trace"'"
      }
      for (t = 2120; t <= 3320; t += 10) {
        level = t < 2600 ? near_level : far_level
        printf "%.3f %.5f %.5f\n", t, level, level / 15 > "'"$work/v/player-2/voice"'"
      }
    }'
    "$report" --dir "$work/v" --players 2 >"$work/out" 2>&1
    grep -qE "^check voice-near-far +$want " "$work/out" ||
      fail "far $far, levels $near_level/$far_level: not $want: $(grep -E 'check voice' "$work/out")"
  done <<'CASES'
9200|0.30|0.09|ok
9200|0.30|0.23|ok
9200|0.30|0.25|FAILED
9200|0.30|0.30|FAILED
9200|0.09|0.30|FAILED
1200|0.30|0.09|FAILED
CASES
  ;;
report_voice)
  # Player 1 walks east along y = 0 and holds push-to-talk from 2 s to 3.2 s;
  # player 2 stands at y = 5000 facing the yaw of the row, so player 1 is on
  # its left at yaw 0 and on its right at yaw 180. Its speaker plays from
  # the row's delay after the key went down, left and right at the row's
  # levels. Only the side player 1 stands on, soon enough, passes.
  report=$build/testing/session/kvo_session_report
  while IFS='|' read -r yaw tone delay left right want; do
    rm -rf "$work/v"; mkdir -p "$work/v/player-1" "$work/v/player-2"
    printf 'joined id=1 afterMs=10 fromConnectMs=5\n' >"$work/v/player-1/report.txt"
    [ "$tone" = 1 ] && printf 'voice tone on at=2000.000\nvoice tone off at=3200.000\n' >>"$work/v/player-1/report.txt"
    printf 'joined id=2 afterMs=10 fromConnectMs=5\n' >"$work/v/player-2/report.txt"
    awk -v yaw="$yaw" -v delay="$delay" -v left="$left" -v right="$right" 'BEGIN {
      for (i = 0; i < 360; i++) {
        t = i * 1000 / 60; x = t * 0.2; px = (t < 100 ? 0 : t - 100) * 0.2
        printf "%.3f 900.0 1 self %.2f 0.00 0.00 yaw 0.00\n", t, x > "'"$work/v/player-1/trace"'"
        printf "%.3f 900.0 2 self 0.00 5000.00 0.00 proxy 1 %.2f 0.00 0.00 yaw %s\n", t, px, yaw > "'"$work/v/player-2/trace"'"
      }
      for (t = 2000 + delay; t <= 3200 + delay; t += 10) printf "%.3f %s %s\n", t, left, right > "'"$work/v/player-2/voice"'"
    }'
    "$report" --dir "$work/v" --players 2 >"$work/out" 2>&1
    grep -qE "^check voice +$want " "$work/out" ||
      fail "yaw $yaw, tone $tone, delay $delay, levels $left/$right: not $want: $(grep -E 'check voice' "$work/out")"
  done <<'CASES'
0|1|120|0.30000|0.02000|ok
180|1|120|0.02000|0.30000|ok
0|1|120|0.02000|0.30000|FAILED
0|1|120|0.20000|0.20000|FAILED
0|1|120|0.00500|0.00100|FAILED
0|1|1100|0.30000|0.02000|FAILED
0|0|120|0.30000|0.02000|FAILED
CASES
  ;;
report_remote_action)
  # Player 1 stands still; player 2's proxy of it plays the row's asset from
  # 2 s for the row's length (ms), then the walk-run blend space until 6 s;
  # with an early length, the same asset also from 0.5 s that long (a swing
  # made moving, shown only as the proxy stood). Only an action montage
  # shown for a while, then the locomotion again, passes.
  report=$build/testing/session/kvo_session_report
  while IFS='|' read -r asset length early want; do
    two_players "$work/a"
    awk -v asset="$asset" -v held="$length" -v early="$early" 'BEGIN {
      for (i = 0; i < 360; i++) {
        t = i * 1000 / 60
        shown = (t >= 2000 && t < 2000 + held) || (t >= 500 && t < 500 + early)
        printf "%.3f 900.0 1 self 0.00 0.00 0.00\n", t > "'"$work/a/player-1/trace"'"
        printf "%.3f 900.0 2 self 0.00 500.00 0.00 proxy 1 0.00 0.00 0.00 anim 1 %s\n", t,
               (shown ? asset " 0.000" : "BS_Man_N_WalkRun_F 0.000") > "'"$work/a/player-2/trace"'"
      } }'
    "$report" --dir "$work/a" --players 2 >"$work/out" 2>&1
    grep -qE "^check remote-action +$want " "$work/out" ||
      fail "$asset for $length ms (early $early ms): not $want: $(grep -E 'remote-action' "$work/out")"
  done <<'CASES'
A_Man_Fists_Un_A_T01_Montage|1200|0|ok
A_Man_Fists_Un_A_T01_Montage|1200|300|ok
A_Man_Fists_Un_A_T01_Montage|300|1200|ok
A_Man_Fists_Un_A_T01_Montage|300|300|FAILED
A_Man_Fists_Un_A_T01_Montage|400|0|ok
A_Man_Fists_Un_A_T01_Montage|380|0|FAILED
A_Man_Fists_Un_A_T01_Montage|9000|0|FAILED
A_Man_Fists_Un_A_T01_Montage|100|0|FAILED
A_Man_Fists_Un_Idle|1200|0|FAILED
A_Man_Firebolt_Cast_Montage|1200|0|FAILED
A_Man_Fists_Un_RH_Hit_SupAr_F_Montage|1200|0|FAILED
CASES
  # The same swing layered over the walk-run blend space (an upper-body clip):
  # an attack clip shown for a while passes, a draw or a blink does not.
  while IFS='|' read -r clip length want; do
    two_players "$work/a"
    awk -v clip="$clip" -v held="$length" 'BEGIN {
      for (i = 0; i < 360; i++) {
        t = i * 1000 / 60
        printf "%.3f 900.0 1 self 0.00 0.00 0.00\n", t > "'"$work/a/player-1/trace"'"
        printf "%.3f 900.0 2 self 0.00 500.00 0.00 proxy 1 0.00 0.00 0.00 anim 1 BS_Man_N_WalkRun_F 0.000%s\n", t,
               (t >= 2000 && t < 2000 + held ? " upper 1 " clip " 1.000" : "") > "'"$work/a/player-2/trace"'"
      } }'
    "$report" --dir "$work/a" --players 2 >"$work/out" 2>&1
    grep -qE "^check remote-action +$want " "$work/out" ||
      fail "layered $clip for $length ms: not $want: $(grep -E 'remote-action' "$work/out")"
  done <<'CASES'
A_Man_Fists_Un_A_T01|1200|ok
A_Man_Fists_Un_A_T01|100|FAILED
A_Man_S1H_Un_Draw|1200|FAILED
CASES
  ;;
report_hit_reaction)
  # Player 1 stands facing east (yaw 0) and is struck at 2 s; its game reports
  # the row's blood, reactions and health target, and player 2's proxy of it
  # plays the row's asset from then for 1.2 s while sliding the row's units
  # along x (negative: back, away from its facing). Only a reaction shown,
  # a slide back and player 1's own game's hit pass.
  report=$build/testing/session/kvo_session_report
  while IFS='|' read -r asset slide blood target want; do
    two_players "$work/h"
    printf 'hits local blood=0 reactions=0 healthTarget=0.0 health=100.0 result=not-attempted\n' >>"$work/h/player-1/report.txt"
    printf 'hits local blood=%s reactions=1 healthTarget=%s health=100.0 result=montage-started\n' "$blood" "$target" \
      >>"$work/h/player-1/report.txt"
    awk -v asset="$asset" -v slide="$slide" 'BEGIN {
      for (i = 0; i < 300; i++) {
        t = i * 1000 / 60
        k = t < 2000 ? 0 : (t > 2400 ? 1 : (t - 2000) / 400)
        printf "%.3f 900.0 1 self %.2f 0.00 0.00 yaw 0.00\n", t, -k * 120 > "'"$work/h/player-1/trace"'"
        printf "%.3f 900.0 2 self 0.00 500.00 0.00 proxy 1 %.2f 0.00 0.00 anim 1 %s 0.000\n", t, k * slide,
               (t >= 2000 && t < 3200 ? asset : "BS_Man_N_WalkRun_F") > "'"$work/h/player-2/trace"'"
      } }'
    "$report" --dir "$work/h" --players 2 >"$work/out" 2>&1
    grep -qE "^check hit-reaction +$want " "$work/out" ||
      fail "$asset sliding $slide, blood $blood, target $target: not $want: $(grep -E 'hit-reaction' "$work/out")"
  done <<'CASES'
A_Man_Fists_Un_RH_Hit_SupAr_F_Montage|-120|1|80.0|ok
A_Man_Fists_Un_RH_Hit_SupAr_F_Montage|-10|1|80.0|FAILED
A_Man_Fists_Un_RH_Hit_SupAr_F_Montage|120|1|80.0|FAILED
A_Man_Fists_Un_A_T01_Montage|-120|1|80.0|FAILED
A_Man_Fists_Un_RH_Hit_SupAr_F_Montage|-120|0|80.0|FAILED
A_Man_Fists_Un_RH_Hit_SupAr_F_Montage|-120|1|0.0|FAILED
CASES
  ;;
stand_still_refusals)
  # A stand-still the scripted player cannot keep is named, exit 2, nothing written.
  host=$build/testing/mod_host/kvo_mod_host
  for value in 12 1:x 700000:1 :5 1:2:3; do
    out=$(timeout 20 "$host" --mod none --stop-file "$work/stop" --report "$work/r" --stand-still "$value" 2>&1)
    code=$?
    [ $code = 2 ] || fail "--stand-still $value: exit $code, not 2: $out"
    [[ $out == *"--stand-still: expected <from ms>:<ms held>"* ]] || fail "--stand-still $value: '$out'"
  done
  # Nor a movement episode it cannot make.
  for value in 12 1:fly:500 1:ladder:100 1:swim:20000 700000:jump:900 1:jump 1:jump:x; do
    out=$(timeout 20 "$host" --mod none --stop-file "$work/stop" --report "$work/r" --moves "$value" 2>&1)
    code=$?
    [ $code = 2 ] || fail "--moves $value: exit $code, not 2: $out"
    [[ $out == *"--moves: expected <ms>:<jump|ladder|swim>:<ms held>"* ]] || fail "--moves $value: '$out'"
  done
  [ -e "$work/r" ] && fail "a refused kvo_mod_host wrote its report"
  ;;
report_debug_dumps)
  # Player 1 walks east at 200 u/s; player 2's proxy of it follows 100 ms
  # behind, and player 2's mod wrote its dumps (debug writes on). The good
  # documents pass; each row spoils one thing and must fail, but for a
  # catalog in player 1's own runtime folder, which every mod writes.
  report=$build/testing/session/kvo_session_report
  while IFS='|' read -r spoil want; do
    two_players "$work/d"
    d=$work/d r=$work/d/player-2/runtime
    mkdir -p "$r" "$work/d/player-1/runtime" "$work/cwd"
    rm -f "$work/cwd"/*
    : >"$work/d/player-1/manifest.json"
    awk 'BEGIN {
      for (i = 0; i < 540; i++) {
        t = i * 1000 / 60; d = t - 100
        printf "%.3f 900.0 1 self %.2f 0.00 0.00\n", t, t * 0.2 > "'"$d/player-1/trace"'"
        printf "%.3f 900.0 2 self 0.00 500.00 0.00 proxy 1 %.2f 0.00 0.00\n", t, (d < 0 ? 0 : d) * 0.2 > "'"$d/player-2/trace"'"
      } }'
    printf 'strike id=1 hit=70005 health=80\n' >"$d/relay.log"
    printf '{"stats": [{"id": 0}], "skills": [{"id": 0}], "guilds": [{"id": 0}]}\n' >"$r/player-progression-catalog.json"
    printf '{"playerId": 2, "connected": true}\n' >"$r/player-progression-status.json"
    printf '{"counters": {"received": 3, "visualStarts": 1}, "lastHit": {"targetId": 1, "targetHealthAfter": 80}}\n' \
      >"$r/native-combat-debug.json"
    printf '{"enet": {"playerId": 2, "remotePlayerId": 1}, "proxyActual": {"x": 980, "y": 0, "z": 0}}\n' >"$r/native-mp-debug.json"
    eval "$spoil"
    (cd "$work/cwd" && "$report" --dir "$d" --players 2 --debug-writes 2) >"$work/out" 2>&1
    grep -qE "^check debug-dumps +$want " "$work/out" ||
      fail "$spoil: not $want: $(grep -E 'debug-dumps' "$work/out" || tail -n 3 "$work/out")"
  done <<'CASES'
:|ok
cp "$r/player-progression-catalog.json" "$d/player-1/runtime/"|ok
rm "$r/native-combat-debug.json"|FAILED
printf '{"enet": ' >"$r/native-mp-debug.json"|FAILED
sed -i 's/"remotePlayerId": 1/"remotePlayerId": 3/' "$r/native-mp-debug.json"|FAILED
sed -i 's/"y": 0,/"y": 700,/' "$r/native-mp-debug.json"|FAILED
sed -i 's/"proxyActual": {[^}]*}/"proxyActual": null/' "$r/native-mp-debug.json"|FAILED
sed -i 's/"visualStarts": 1/"visualStarts": 0/' "$r/native-combat-debug.json"|FAILED
: >"$d/relay.log"|FAILED
sed -i 's/"playerId": 2/"playerId": 1/' "$r/player-progression-status.json"|FAILED
printf '{"stats": [], "skills": [{}], "guilds": [{}]}' >"$r/player-progression-catalog.json"|FAILED
cp "$r/native-combat-debug.json" "$d/player-1/runtime/"|FAILED
cp "$r/native-mp-debug.json" "$d/player-2/"|FAILED
cp "$r/native-mp-debug.json" "$work/cwd/"|FAILED
sed -i 's/^joined id=1 /joined id=-1 /' "$d/player-1/report.txt"|FAILED
sed -i 's/^joined id=1 /joined id=1e300 /' "$d/player-1/report.txt"|FAILED
sed -i 's/^joined id=1 /joined id=0x1 /' "$d/player-1/report.txt"|FAILED
sed -i 's/^joined id=1 /joined id=1abc /' "$d/player-1/report.txt"|FAILED
sed -i 's/^joined id=2 /joined id=+2 /' "$d/player-2/report.txt"|FAILED
CASES
  # Without --debug-writes there is no such row.
  two_players "$work/d"
  "$report" --dir "$work/d" --players 2 >"$work/out" 2>&1
  grep -q 'debug-dumps' "$work/out" && fail "a debug-dumps row without --debug-writes"
  ;;
*) echo "unknown case $case_name"; exit 2 ;;
esac
[ $failures = 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "ok"
