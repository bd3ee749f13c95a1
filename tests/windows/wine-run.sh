#!/usr/bin/env bash
# One Windows test under Wine: wine-run.sh SCENARIO BUILD_DIR SOURCE_DIR
#   queue-manager: the queue manager's tests over the stand-in mqrt.dll, then without it.
#   lifecycle-copy, lifecycle-zlib: keelway-host.exe drives Keelway64.dll over the stand-in
#       mqrt.dll (three instances on DIRECT=OS: and DIRECT=TCP: queues, two send threads,
#       thousands of messages; technique 0 or 2);
#       the stand-in's queue files and the error log are then checked here, on the Linux side.
#   no-runtime: the same run without a runtime, with a mqrt.dll planted in the program's and in
#       the current directory: neither is loaded; the library refuses the queues with their
#       error chains and stops cleanly.
#   log-dir-open: a ZAZLogs that others may write to (mode 0777, which Wine shows as a list that
#       lets everyone write) is refused: nothing is written in it, one line says so on stderr.
#   unload: a host unloads Keelway64.dll without a stop in each state; it returns at once and
#       the library's next stop and unload leave it fresh.
#   message-box: the message box of a failed payload allocation returns without a display and
#       the process ends with the allocation failure's exit code (1).
# Every Wine process is bounded in time. KEELWAY_WINEPREFIX names a prefix that scripts/windows
# made ready; without it the run makes its own and ends its wineserver afterwards.
set -euo pipefail
scenario=$1 build=$2 source=$3
python=${KEELWAY_LINUX_PYTHON:-/usr/bin/python3}

run=$(mktemp -d "${TMPDIR:-/tmp}/keelway-wine.XXXXXX")
own_prefix=0
if [[ -n "${KEELWAY_WINEPREFIX:-}" ]]; then
  export WINEPREFIX=$KEELWAY_WINEPREFIX
else
  export WINEPREFIX=$run/prefix
  own_prefix=1
fi
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The ANSI code page of a host in the Americas and Western Europe (1252), which the tests assume.
export LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  if [[ $own_prefix == 1 ]]; then WINEPREFIX=$run/prefix timeout 30 wineserver -k 2>/dev/null || true; fi
  rm -rf "$run"
}
trap cleanup EXIT
if [[ $own_prefix == 1 ]]; then timeout 180 wineboot -i >/dev/null 2>&1; fi

# A Windows program in time-bounded Wine: bounded_wine SECONDS PROGRAM ARGS...
bounded_wine() {
  local seconds=$1
  shift
  timeout -k 10 "$seconds" wine "$@"
}

# The working directory of the run; lifecycle-zlib's name lies outside every ANSI code page
# but a CJK one, so its logs need the wide file calls.
work_name=work
[[ $scenario == lifecycle-zlib ]] && work_name='Srv_日本'
export KEELWAY_WINE_WORK_DIR=$work_name
mkdir -p "$run/bin" "$run/$work_name" "$run/standin"
cp "$build/bin/Keelway64.dll" "$build/bin/keelway-host.exe" "$run/bin/"

# The stand-in runtime, reached only by the test build's route (a full path in
# KEELWAY_TEST_MQRT_PATH); it writes its queue files beside itself, in $run/standin.
use_standin() {
  cp "$build/standin/mqrt.dll" "$run/standin/"
  export KEELWAY_TEST_MQRT_PATH="Z:${run//\//\\}\\standin\\mqrt.dll"
}

case $scenario in
  queue-manager)
    cp "$build/bin/keelway_mqrt_tests.exe" "$run/bin/"
    use_standin
    cd "$run/work"
    bounded_wine 120 "$run/bin/keelway_mqrt_tests.exe" --gtest_filter='MqrtWithRuntime.*:MqConstants.*:HostText.*'
    unset KEELWAY_TEST_MQRT_PATH
    bounded_wine 120 "$run/bin/keelway_mqrt_tests.exe" --gtest_filter='MqrtWithoutRuntime.*'
    ;;
  lifecycle-copy|lifecycle-zlib)
    technique=0
    [[ $scenario == lifecycle-zlib ]] && technique=2
    use_standin
    cd "$run/$work_name"
    status=0
    # A path name (sent as DIRECT=OS:), a DIRECT=TCP: and a DIRECT=OS: format name.
    bounded_wine 240 "$run/bin/keelway-host.exe" -t 2 -c $technique -n 3000 -s 600 -T 2 --mix 4:1:1 \
      -i '1:.\private$\keelway_rec1:1' -i '2:DIRECT=TCP:127.0.0.1\private$\keelway_rec2:1' \
      -i '3:DIRECT=OS:.\private$\keelway_rec3:0' --progress none --json 'summary.json' >"$run/stdout.txt" 2>"$run/stderr.txt" || status=$?
    cat "$run/stdout.txt"
    if [[ $status != 0 ]]; then
      echo "keelway-host.exe exited with $status" >&2
      cat "$run/stderr.txt" >&2
      exit 1
    fi
    $python "$source/check-wine-run.py" delivered "$run" $technique
    ;;
  no-runtime)
    # Planted where a library search would look first: never loaded, nothing reaches them.
    cp "$build/standin/mqrt.dll" "$run/bin/"
    cp "$build/standin/mqrt.dll" "$run/work/"
    cd "$run/work"
    status=0
    bounded_wine 240 "$run/bin/keelway-host.exe" -t 2 -n 200 --no-create --progress none \
      --json 'summary.json' >"$run/stdout.txt" 2>"$run/stderr.txt" || status=$?
    cat "$run/stdout.txt" "$run/stderr.txt"
    # The queues cannot be opened, so the run fails (exit 1), but it is no setup error (2).
    if [[ $status != 1 ]]; then
      echo "keelway-host.exe exited with $status, expected 1" >&2
      exit 1
    fi
    $python "$source/check-wine-run.py" refused "$run" 0
    ;;
  log-dir-open)
    mkdir "$run/work/ZAZLogs"
    chmod 0777 "$run/work/ZAZLogs"
    cd "$run/work"
    status=0
    bounded_wine 120 "$run/bin/keelway-host.exe" -t 1 -n 10 --no-create --progress none \
      >"$run/stdout.txt" 2>"$run/stderr.txt" || status=$?
    if [[ -n "$(ls -A "$run/work/ZAZLogs")" ]]; then
      echo "lines were written into a ZAZLogs that others may write to: $(ls "$run/work/ZAZLogs")" >&2
      exit 1
    fi
    if [[ $(grep -c "^Keelway: log directory .*ZAZLogs refused: others may write to it" "$run/stderr.txt") != 1 ]]; then
      echo "expected one line on standard error about the refused ZAZLogs" >&2
      cat "$run/stderr.txt" >&2
      exit 1
    fi
    ;;
  unload)
    cp "$build/bin/keelway_unload_tests.exe" "$run/bin/"
    use_standin
    cd "$run/work"
    bounded_wine 240 "$run/bin/keelway_unload_tests.exe"
    ;;
  message-box)
    cp "$build/bin/keelway_message_box.exe" "$run/bin/"
    status=0
    output=$(bounded_wine 60 "$run/bin/keelway_message_box.exe") || status=$?
    if [[ $status != 1 || "$output" != "allocating" ]]; then
      echo "message box program: exit $status, output: $output" >&2
      exit 1
    fi
    # Without an interactive desktop: the line on standard error, then the exit.
    status=0
    output=$(bounded_wine 60 "$run/bin/keelway_message_box.exe" --no-desktop 2>"$run/stderr.txt") || status=$?
    if [[ $status != 1 || "$output" != "allocating" ]] ||
       ! grep -q "^gateway Error: Heap Alloc Failed Please Restart" "$run/stderr.txt"; then
      echo "message box program without a desktop: exit $status, output: $output" >&2
      cat "$run/stderr.txt" >&2
      exit 1
    fi
    ;;
  *)
    echo "unknown scenario $scenario" >&2
    exit 2
    ;;
esac
