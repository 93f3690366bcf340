#!/usr/bin/env bash
# Installs a build into a temporary prefix and builds the minimal host example
# against it as a separate project would: once with find_package, once with
# pkg-config. Each program then opens the demo page and must see it load.
#   package-test.sh BUILD_DIR
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/qx-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
example="$ROOT/webwindow/examples/minimal_host.cpp"
settings_example="$ROOT/tools/consumer/settings_host.cpp"
# What a careful host compiles with: the headers must not warn under it.
strict=(-std=c++17 -Wall -Wextra -Wpedantic -Wshadow -Werror)
page="file://$ROOT/tools/demo/index.html"
fail() { echo "package-test: $*" >&2; exit 1; }

# The build tree is only read: `cmake --install` would write its
# install_manifest.txt there, so the install script runs without that last step.
awk '/^if\(CMAKE_INSTALL_COMPONENT\)$/ { found = 1; exit } { print } END { exit !found }' \
  "$BUILD/cmake_install.cmake" >"$work/install.cmake" || fail "no manifest step in $BUILD/cmake_install.cmake"
cmake -DCMAKE_INSTALL_PREFIX="$prefix" -P "$work/install.cmake" >/dev/null

# Only public headers, under the namespaced folder.
[ -f "$prefix/include/qxwebwindow/webwindow.h" ] || fail "webwindow.h not installed"
[ -f "$prefix/include/qxwebwindow/BrowserProcessSettings.h" ] || fail "BrowserProcessSettings.h not installed"
for internal in IWebWindow.h IBackEndFactory.h BackEnds.h cefclient_utils.h connector/Promise.h; do
  [ ! -e "$prefix/include/qxwebwindow/$internal" ] || fail "internal header installed: $internal"
done
# Of the platform's headers, only the locking annotations that the public
# headers carry.
if [ -e "$prefix/include/qxwebwindow/foundation" ]; then
  extra=$(cd "$prefix/include/qxwebwindow" && find foundation -type f ! -path foundation/core/thread_annotations.h)
  [ -z "$extra" ] || fail "internal header installed: $extra"
fi
libdir=$(dirname "$(find "$prefix" -name libqxwebwindow.so.0 | head -n1)")
[ -x "$libdir/VESKARWindow" ] || fail "VESKARWindow not beside the library"
readelf -d "$libdir/libqxwebwindow.so.0" | grep -q 'SONAME.*libqxwebwindow.so.0' ||
  fail "libqxwebwindow has no SONAME"

# The guide and what it cites of the in-process back end come with the
# package; the in-process host is built from the installed example.
docdir=$(dirname "$(find "$prefix" -name host-guide.md | head -n1)")
[ -f "$docdir/host-guide.md" ] || fail "the host guide is not installed"
[ -f "$docdir/inprocess/README.md" ] || fail "the in-process back end's README is not installed"
inprocess_example="$docdir/inprocess/inprocess_host.cpp"
cmp -s "$inprocess_example" "$ROOT/backends/inprocess/examples/inprocess_host.cpp" ||
  fail "the in-process example is not installed as it is"

pcdir=$(dirname "$(find "$prefix" -name qxwebwindow.pc | head -n1)")
pc() { PKG_CONFIG_PATH="$pcdir" pkg-config "$@"; }
[ -f "$libdir/libqxwebwindow_inprocess.so.0" ] || fail "libqxwebwindow_inprocess not installed"
pc --exists qxwebwindow-inprocess || fail "no pkg-config entry qxwebwindow-inprocess"

# Every installed header compiles on its own, without a warning, with plain -I
# (the in-process back end's with its pkg-config flags); one compiler per core.
jobs=$(nproc)
compile_alone() { # HEADER FLAGS...
  local header=$1
  shift
  echo "#include <$header>" | c++ "$@" -fsyntax-only -x c++ - ||
    { echo "package-test: $header does not compile on its own" >&2; exit 255; }
}
export -f compile_alone
(cd "$prefix/include" && find qxwebwindow -path qxwebwindow/installer -prune -o -path qxwebwindow/inprocess -prune \
  -o -name '*.h' -print) | xargs -r -P "$jobs" -I{} bash -c 'compile_alone "$@"' _ {} "${strict[@]}" -I"$prefix/include"
# shellcheck disable=SC2046
(cd "$prefix/include/qxwebwindow/inprocess" && find . -name '*.h' -printf '%P\n') |
  xargs -r -P "$jobs" -I{} bash -c 'compile_alone "$@"' _ {} "${strict[@]}" $(pc --cflags qxwebwindow-inprocess)
# The host API's own headers need none of the platform's: only the in-process
# back end's carry its locking annotations.
apionly="$work/api-include"
mkdir -p "$apionly"
cp -r "$prefix/include/qxwebwindow" "$apionly/"
rm -rf "$apionly/qxwebwindow/foundation" "$apionly/qxwebwindow/inprocess" "$apionly/qxwebwindow/installer"
(cd "$apionly" && find qxwebwindow -name '*.h' -print) |
  xargs -r -P "$jobs" -I{} bash -c 'compile_alone "$@"' _ {} "${strict[@]}" -I"$apionly"

echo "== find_package"
cmake -S "$ROOT/tools/consumer" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DQX_EXAMPLE_SOURCE="$example" -DQX_INPROCESS_SOURCE="$inprocess_example" -DQX_SETTINGS_SOURCE="$settings_example" \
  -DCMAKE_CXX_FLAGS="-Wall -Wextra -Wpedantic -Wshadow -Werror" >/dev/null
cmake --build "$work/cmake" >/dev/null

echo "== pkg-config"
# shellcheck disable=SC2046
c++ "${strict[@]}" -o "$work/pc_host" "$example" $(pc --cflags --libs qxwebwindow)
# shellcheck disable=SC2046
c++ "${strict[@]}" -o "$work/pc_inprocess_host" "$inprocess_example" $(pc --cflags --libs qxwebwindow-inprocess)
# shellcheck disable=SC2046
c++ "${strict[@]}" -o "$work/pc_settings_host" "$settings_example" $(pc --cflags --libs qxwebwindow)

# The hosts' run path holds the library folder itself, not only a way through
# lib/pkgconfig: a runtime-only installation has no such folder (the
# pkg-config hosts' first entry is the way found from the .pc file).
runpath_of() { readelf -d "$1" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p'; }
for host in "$work/pc_host" "$work/pc_inprocess_host" "$work/cmake/consumer_host"; do
  runpath=$(runpath_of "$host")
  case ":$runpath:" in *":$libdir:"*) ;; *) fail "$(basename "$host"): run path '$runpath' lacks $libdir" ;; esac
done
[[ "$(runpath_of "$work/cmake/consumer_host")" != *"/.."* ]] || fail "consumer_host: run path goes up a folder"

echo "== a copied prefix, and a host's own macros"
# A copy of the installation serves as it is: pkg-config gives the copy's
# folders, and a host linked against it loads the copy's library.
copy="$work/copy/of-prefix"
mkdir -p "$work/copy"
cp -a "$prefix" "$copy"
copypc() { PKG_CONFIG_PATH="$copy/${pcdir#"$prefix"/}" pkg-config "$@"; }
for module in qxwebwindow qxwebwindow-inprocess; do
  flags=$(copypc --cflags --libs "$module")
  [[ "$flags" == *"$copy/"* ]] || fail "$module: the copy's flags name no folder of the copy: $flags"
  for word in $flags; do
    case "$word" in -I* | -L* | -Wl,-rpath,*)
      [[ "$word" != *"$prefix/"* ]] || [[ "$word" == "-Wl,-rpath,$libdir" ]] ||
        fail "$module: the copy's flags name the original prefix: $word" ;;
    esac
  done
done
# The public headers define none of the macro names a host commonly has:
# the host's own compile beside them, defined before or after the includes.
own_macros='#define LOG(severity) host_log(#severity)
#define CHECK(condition) host_check(condition, #condition)
#define DCHECK(condition) CHECK(condition)
#define NOTREACHED() host_check(false, "unreachable")
#define DISALLOW_COPY_AND_ASSIGN(T) T(const T&) = delete'
host_uses='inline int host_log(const char*) { return 0; }
inline int host_check(bool ok, const char*) { return ok ? 0 : 1; }
struct HostThing {
    HostThing() = default;
    DISALLOW_COPY_AND_ASSIGN(HostThing);
};
int main() { return LOG(INFO) + CHECK(1 + 1 == 2) + DCHECK(true) + (false ? NOTREACHED() : 0); }'
inprocess_includes=$(cd "$copy/include/qxwebwindow/inprocess" && find . -name '*.h' -printf '#include "%P"\n' | sort)
for first in yes no; do
  {
    [ "$first" = no ] || echo "$own_macros"
    echo "#include <qxwebwindow/webwindow.h>"
    echo "$inprocess_includes"
    [ "$first" = yes ] || echo "$own_macros"
    echo "$host_uses"
  } >"$work/own_macros_host.cpp"
  # shellcheck disable=SC2046
  c++ "${strict[@]}" -o "$work/own_macros_host" "$work/own_macros_host.cpp" \
    -Wl,--no-as-needed $(copypc --cflags --libs qxwebwindow-inprocess qxwebwindow) ||
    fail "a host's own macros (defined $([ "$first" = yes ] && echo before || echo after) the headers) do not compile"
done
# The original out of the way: the copy's library is the one loaded.
mv "$prefix" "$prefix.away"
loaded=$(env -u LD_LIBRARY_PATH ldd "$work/own_macros_host" | grep 'libqxwebwindow\.so') || true
mv "$prefix.away" "$prefix"
[[ "$loaded" == *"$copy/"* ]] || fail "a host built against the copy does not load its library: $loaded"
rm -rf "$work/copy"
echo "copied prefix: flags, headers and library of the copy"

mv "$pcdir" "$pcdir.gone"

for host in "$work/cmake/consumer_settings_host" "$work/pc_settings_host"; do
  out=$(env -u LD_LIBRARY_PATH "$host" 2>&1) || { echo "$out" >&2; fail "$(basename "$host") failed"; }
  [ "$out" = "exitTimeoutMs: 500" ] || { echo "$out" >&2; fail "$(basename "$host") did not set the limit"; }
  echo "$(basename "$host"): settings taken"
done

for host in "$work/cmake/consumer_host" "$work/pc_host"; do
  # No LD_LIBRARY_PATH: the rpath must find the library.
  out=$(env -u LD_LIBRARY_PATH "$ROOT/tools/run-with-xvfb.sh" "$host" "$page" 2>&1) ||
    { echo "$out" >&2; fail "$(basename "$host") failed"; }
  grep -q '^loadFinished' <<<"$out" || { echo "$out" >&2; fail "$(basename "$host") saw no load"; }
  echo "$(basename "$host"): page loaded"
done
for host in "$work/cmake/consumer_inprocess_host" "$work/pc_inprocess_host"; do
  out=$(env -u LD_LIBRARY_PATH "$ROOT/tools/run-with-xvfb.sh" "$host" "$page" 2>&1) ||
    { echo "$out" >&2; fail "$(basename "$host") failed"; }
  grep -q '^page title: ' <<<"$out" || { echo "$out" >&2; fail "$(basename "$host") saw no page"; }
  echo "$(basename "$host"): page loaded in process"
done
echo "package test passed"
