#!/usr/bin/env bash
# Starts the crash driver COUNT times, each in a fresh directory, kills it with SIGKILL at a
# random moment while it sends, and checks the store it leaves.
#   run-crash.sh DRIVER CHECKER LIBRARY COUNT [SUMMARY_FILE]
set -uo pipefail
driver=$(realpath "$1") checker=$(realpath "$2") library=$(realpath "$3") count=$4 summary=${5:-}
runs=0 failed=0 stored=0
for f in "$driver" "$checker" "$library"; do
  [ -f "$f" ] || { echo "missing: $f (build keelway, keelway_crash_driver and keelway_crash_check)" >&2; exit 1; }
done
for ((i = 1; i <= count; i++)); do
  dir=$(mktemp -d "${TMPDIR:-/tmp}/keelway-crash-XXXXXX")
  mkdir -p "$dir/mq"
  (cd "$dir" && KEELWAY_MQ_ROOT="$dir/mq" exec "$driver" "$library" "$dir/accepted.txt" \
     >"$dir/driver.out" 2>&1) &
  pid=$!
  bad=0
  # Wait until it sends, then let it run 0 to 1.5 s more.
  for ((w = 0; w < 2000; w++)); do
    grep -q running "$dir/accepted.txt" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
  done
  sleep "$(( RANDOM % 2 )).$(printf '%03d' $(( RANDOM % 1000 )))"
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "run $i: the driver ended by itself:" >&2
    cat "$dir/driver.out" >&2
    bad=1
  else
    kill -KILL "$pid"
  fi
  wait "$pid" 2>/dev/null
  out=$(KEELWAY_MQ_ROOT="$dir/mq" "$checker" "$dir/mq" "$dir/accepted.txt" 2>&1)
  rc=$?
  runs=$((runs + 1))
  echo "run $i: $out"
  [ "$rc" -eq 0 ] || bad=1
  if [ "$bad" -ne 0 ]; then
    failed=$((failed + 1))
    echo "run $i: store kept in $dir" >&2
  else
    n=$(echo "$out" | grep -o 'crash-check:[ 0-9]*' | tr -cs '0-9' ' ' | awk '{s=0; for (i=1;i<=NF;i++) s+=$i; print s}')
    stored=$((stored + ${n:-0}))
    rm -rf "$dir"
  fi
done
line="crash: runs $runs, failed runs $failed, messages checked $stored"
echo "$line"
[ -z "$summary" ] || echo "$line" >"$summary"
[ "$failed" -eq 0 ]
