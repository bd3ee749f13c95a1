#!/usr/bin/env bash
# Installs the build into a temporary prefix, checks the installed libraries' SONAMEs and exports,
# builds one host with find_package(Keelway) and one with pkg-config, and runs each through the
# host lifecycle without LD_LIBRARY_PATH.
#   run-install-test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
here="$source/tests/install"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/keelway-install.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
unset LD_LIBRARY_PATH
fail() { echo "install test: $*" >&2; exit 1; }

prefix="$tmp/prefix"
cmake --install "$build" --prefix "$prefix" >"$tmp/install.log"
libdir=$(dirname "$(find "$prefix" -name libkeelway.so.0 -print -quit)")
[ -n "$libdir" ] && [ "$libdir" != . ] || fail "no libkeelway.so.0 installed"

for lib in keelway keelwaymq; do
  real=$(readlink -f "$libdir/lib$lib.so")
  [ "$(basename "$real")" = "lib$lib.so.0.1.0" ] || fail "lib$lib.so points to $real"
  soname=$(readelf -d "$real" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ "$soname" = "lib$lib.so.0" ] || fail "lib$lib.so.0.1.0 has the SONAME '$soname'"
done
cmake -DLIBRARY="$libdir/libkeelway.so.0.1.0" -P "$source/tests/e2e/CheckExports.cmake" >/dev/null
[ -f "$prefix/include/keelway/keelway.h" ] || fail "keelway.h not installed"
extra=$(find "$prefix/include" -type f ! -path '*/keelway/keelway.h' ! -path '*/keelway/mq/*')
[ -z "$extra" ] || fail "headers that are not public: $extra"
# Each installed header compiles alone as <keelway/...> with only the prefix's include folder (and
# keelway.h, a C header, as C too).
while IFS= read -r header; do
  name=${header#"$prefix/include/"}
  printf '#include <%s>\n' "$name" >"$tmp/alone.cpp"
  c++ -std=c++17 -Wall -Wextra -Werror -fsyntax-only -I"$prefix/include" "$tmp/alone.cpp" ||
    fail "<$name> does not compile alone"
  case $name in
    keelway/keelway.h) cp "$tmp/alone.cpp" "$tmp/alone.c"
      cc -std=c11 -Wall -Wextra -Werror -fsyntax-only -I"$prefix/include" "$tmp/alone.c" ||
        fail "<$name> does not compile alone as C" ;;
  esac
done < <(find "$prefix/include" -type f -name '*.h' | sort)
# libkeelwaymq.so exports the installed interface only: the queue manager's classes (with their
# vtables and type information), nothing of the store, the remote parts or the platform layer.
exported=$(nm -DC --defined-only "$libdir/libkeelwaymq.so.0.1.0" | awk '$2 ~ /^[TVWBDR]$/ {$1=$2=""; print substr($0,3)}')
grep -q '^keelway::mq::CMqQueueManager::MQOpenQueue' <<<"$exported" || fail "libkeelwaymq.so does not export CMqQueueManager"
inside=$(grep -vE '^((typeinfo (name )?|vtable )for |non-virtual thunk to )?keelway::mq::(IQueueManager|CMqQueueManager|IForwardHost)(::|$)' <<<"$exported" || true)
[ -z "$inside" ] || fail "libkeelwaymq.so exports what is not installed: $(head -3 <<<"$inside")"
for page in man1/keelway-mq.1.gz man1/keelway-host.1.gz man5/keelway-mq-store.5.gz; do
  [ -f "$prefix/share/man/$page" ] || fail "manual page $page not installed"
done
for unit in system/keelway-mq-forward@.service user/keelway-mq-forward.service; do
  grep -qxF "ExecStart=$prefix/bin/keelway-mq forward" "$prefix/lib/systemd/$unit" ||
    fail "unit $unit does not start the installed keelway-mq"
done

export KEELWAY_MQ_ROOT="$tmp/store"
mkdir -p "$tmp/work"

# find_package(Keelway): Keelway::keelway and Keelway::keelwaymq.
cmake -S "$here/find-package-host" -B "$tmp/fp" -DCMAKE_PREFIX_PATH="$prefix" >"$tmp/fp.log" 2>&1 ||
  { cat "$tmp/fp.log" >&2; fail "find_package host does not configure"; }
cmake --build "$tmp/fp" >>"$tmp/fp.log" 2>&1 || { cat "$tmp/fp.log" >&2; fail "find_package host does not build"; }
(cd "$tmp/work" && "$tmp/fp/find_package_host" found 50) || fail "find_package host failed"

# pkg-config: a C host; its queue made and counted with the installed keelway-mq.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
[ "$(pkg-config --modversion keelway)" = 0.1.0 ] || fail "pkg-config --modversion keelway"
[ "$(pkg-config --variable=prefix keelway)" = "$prefix" ] || fail "keelway.pc names the prefix $(pkg-config --variable=prefix keelway)"
# shellcheck disable=SC2046
cc -std=c11 -Wall -Werror -o "$tmp/pc_host" "$here/PkgConfigHost.c" "$here/HostLifecycle.c" \
   $(pkg-config --cflags --libs keelway) -Wl,-rpath,"$(pkg-config --variable=libdir keelway)" ||
  fail "pkg-config host does not build"
"$prefix/bin/keelway-mq" create pkgconfig >/dev/null
(cd "$tmp/work" && "$tmp/pc_host" pkgconfig 30) || fail "pkg-config host failed"
messages=$("$prefix/bin/keelway-mq" peek pkgconfig --json | wc -l)
[ "$messages" -eq 30 ] || fail "pkg-config host: $messages messages in its queue, not 30"

# The installed keelway-host finds the installed library by itself.
"$prefix/bin/keelway-host" --workdir "$tmp/work" --messages 200 --progress none >"$tmp/host.log" 2>&1 ||
  { cat "$tmp/host.log" >&2; fail "installed keelway-host failed"; }
echo "install test: passed ($prefix)"
