#!/usr/bin/env bash
# One entry point for newcomers and CI:
#   tools/dev.sh run     install dependencies, build, run the main job
#   tools/dev.sh test    install dependencies, check the style and includes, build, then run the
#                        stages unit, gui (with the static checks beside it) and sanitize in that
#                        order, stopping at the first red one
#   tools/dev.sh test unit|gui|sanitize   one stage (after the build it needs)
#   tools/dev.sh test static   the static checks: Clang's thread-safety analysis of the annotated
#                        folders and clang-tidy on the sources changed since the merge base with main
#   tools/dev.sh test threadsafety|tidy   the thread-safety analysis alone; clang-tidy on every source
#   tools/dev.sh build   build only;  tools/dev.sh bench   run the benchmarks
#   tools/dev.sh format_check   sources match .clang-format, one extension, one member-naming rule
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${QX_BUILD_DIR:-$ROOT/build}
BUILD_SAN=${QX_SANITIZER_BUILD_DIR:-$ROOT/build-sanitize}
BUILD_TSAN=${QX_THREAD_SANITIZER_BUILD_DIR:-$ROOT/build-tsan}
# The unit tests of the pipe writer, the back end (against its scripted
# child), the host API and the message service's sessions: the ones whose
# threads race by design.
TSAN_TESTS=(windowmessages_test backend_options_test backend_process_test backend_host_life_test
  backend_window_test backend_dispatch_test backend_fault_test hostapi_registry_test hostapi_facade_test
  hostapi_endtoend_test servicebus_session_test)
JOBS=${QX_JOBS:-$(nproc)}

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libwebkit2gtk-4.1-dev libgtk-3-dev libx11-dev libglib2.0-dev-bin
  protobuf-compiler libprotobuf-dev
  libboost-all-dev libpoco-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  openjdk-17-jdk-headless
  xvfb xauth openbox xdotool x11-utils imagemagick dbus-x11 python3
  clang-format clang clang-tidy libclang-rt-14-dev
)

log() { printf '== %s\n' "$*" >&2; }

# Rebuilds reuse earlier compilations when ccache is there (it is optional).
CMAKE_OPTIONS=()
if command -v ccache >/dev/null; then
  CMAKE_OPTIONS=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# In CI a compiler warning fails the build; at a desk it stays a warning.
if [ -n "${CI:-}" ]; then
  CMAKE_OPTIONS+=(-DCMAKE_COMPILE_WARNING_AS_ERROR=ON)
else
  CMAKE_OPTIONS+=(-DCMAKE_COMPILE_WARNING_AS_ERROR=OFF)
fi

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

deps() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -eq 0 ]; then
    log "dependencies present"
    return
  fi
  log "installing: ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

configure() {
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${CMAKE_OPTIONS[@]}" >/dev/null
}

# Before anything is compiled: no folder includes a folder above it.
check_includes() {
  log "checking the folders' includes against the layout"
  python3 "$ROOT/tools/check-includes.py" --source-dir "$ROOT" --build-dir "$BUILD"
}

build() {
  log "building in $BUILD"
  configure
  cmake --build "$BUILD" -j "$JOBS"
}

# A tree configured with another compiler is configured afresh (CMake keeps
# the first compiler it found in its cache).
configure_with() {
  local dir=$1 compiler=$2
  shift 2
  local fresh=()
  if [ -f "$dir/CMakeCache.txt" ] && ! grep -Eq "^CMAKE_CXX_COMPILER:[A-Z]*=(.*/)?$compiler\$" "$dir/CMakeCache.txt"; then
    fresh=(--fresh)
  fi
  cmake "${fresh[@]}" -S "$ROOT" -B "$dir" -G Ninja "$@" "${CMAKE_OPTIONS[@]}" >/dev/null
}

build_sanitized() {
  # Only the unit programs that run here (the engine layer's and the
  # browser-window library's among them), not the GUI programs. With clang the
  # same tree, instrumented for coverage too, builds the libFuzzer targets:
  # they need the same sanitizers, and clang compiles this tree in about half
  # of GCC's time.
  local options=(-DCMAKE_BUILD_TYPE=Debug -DQX_UNIT_ONLY=OFF -DQX_BUILD_BENCHMARKS=OFF -DQX_SANITIZE=address,undefined)
  if command -v clang++ >/dev/null; then
    log "building the unit tests and the fuzz targets with AddressSanitizer and UndefinedBehaviorSanitizer in $BUILD_SAN"
    configure_with "$BUILD_SAN" clang++ -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${options[@]}" -DQX_FUZZ=ON
    cmake --build "$BUILD_SAN" -j "$JOBS" --target qx_unit_tests qx_fuzz
  else
    log "no clang: the fuzz targets are not built"
    log "building the unit tests with AddressSanitizer and UndefinedBehaviorSanitizer in $BUILD_SAN"
    configure_with "$BUILD_SAN" c++ -DCMAKE_C_COMPILER=cc -DCMAKE_CXX_COMPILER=c++ "${options[@]}"
    cmake --build "$BUILD_SAN" -j "$JOBS" --target qx_unit_tests
  fi
}

build_thread_sanitized() {
  # Only what the racing tests need: no engine, no GUI.
  log "building the threaded unit tests with ThreadSanitizer in $BUILD_TSAN"
  cmake -S "$ROOT" -B "$BUILD_TSAN" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQX_UNIT_ONLY=ON \
    -DQX_BUILD_BENCHMARKS=OFF -DQX_SANITIZE=thread "${CMAKE_OPTIONS[@]}" >/dev/null
  cmake --build "$BUILD_TSAN" -j "$JOBS" --target "${TSAN_TESTS[@]}" qxbackend_scripted_child
}

# The sanitizer trees, as the sanitize stage builds them.
build_sanitizer_trees() {
  build_sanitized && build_thread_sanitized
}

# Runs a command with an X display: the caller's, or a private Xvfb.
with_display() {
  if [ -n "${DISPLAY:-}" ] && [ -z "${CI:-}" ]; then
    "$@"
  else
    xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" "$@"
  fi
}

# Timings of this run: the start and end of each stage in stages.tsv (a
# stage without an end failed), one JUnit file per ctest run;
# tools/test-report.py reads both.
REPORT_DIR=$BUILD/test-report
stage() {
  local name=$1
  shift
  printf 'start\t%s\t%s\n' "$name" "$(date +%s.%N)" >>"$REPORT_DIR/stages.tsv"
  "$@"
  printf 'end\t%s\t%s\n' "$name" "$(date +%s.%N)" >>"$REPORT_DIR/stages.tsv"
}

# The same for one command whose failure the caller collects (stage relies on
# set -e, which a caller's || would switch off).
stage_status() {
  local name=$1 status=0
  shift
  printf 'start\t%s\t%s\n' "$name" "$(date +%s.%N)" >>"$REPORT_DIR/stages.tsv"
  "$@" || status=$?
  [ "$status" -ne 0 ] || printf 'end\t%s\t%s\n' "$name" "$(date +%s.%N)" >>"$REPORT_DIR/stages.tsv"
  return "$status"
}

# ctest without retries: a test that fails once is red. Every test declares
# its own timeout; the default only catches one that does not.
run_ctest() {
  local junit=$1 dir=$2
  shift 2
  ctest --test-dir "$dir" --output-on-failure --no-tests=error --timeout 60 \
    --output-junit "$REPORT_DIR/$junit.xml" "$@"
}

# Every test carries the label of exactly one stage; one without is never run.
check_labels() {
  local stray
  stray=$(ctest --test-dir "$BUILD" -N -LE '^(unit|gui)$' | grep -E '^ +Test +#' || true)
  if [ -n "$stray" ]; then
    log "tests without the label unit or gui (no stage runs them):"
    echo "$stray" >&2
    return 1
  fi
}

test_unit() {
  log "running the unit tests"
  check_labels
  run_ctest unit "$BUILD" -L '^unit$' -j "$JOBS"
}

test_gui() {
  log "running the GUI tests (each on a private Xvfb)"
  run_ctest gui "$BUILD" -L '^gui$' -j "$(( JOBS > 4 ? 4 : JOBS ))"
}

test_sanitize() {
  wait_sanitizer_builds
  build_sanitized
  # The fuzz targets (with clang) run beside the unit programs: each keeps one
  # core busy for about 30 s from its seed corpus.
  log "running the unit tests under sanitizers, and the fuzz targets"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_ctest sanitize "$BUILD_SAN" -L '^(unit|fuzz)$' -j "$JOBS"
  build_thread_sanitized
  log "running the threaded unit tests under ThreadSanitizer"
  local regex
  regex="^($(IFS='|'; echo "${TSAN_TESTS[*]}"))\$"
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    run_ctest tsan "$BUILD_TSAN" -R "$regex" -j "$JOBS"
}

# Clang's -Wthread-safety over the annotated folders: a syntax-only pass over
# the main tree's compile commands (tools/thread-safety-check.py).
check_thread_safety() {
  log "checking the locking rules with Clang's thread-safety analysis"
  python3 "$ROOT/tools/thread-safety-check.py" "$BUILD" -j "$JOBS"
}

# clang-tidy with the root .clang-tidy: on the sources that differ from the
# merge base with main (QX_TIDY_BASE), or with --all on every source.
check_tidy() {
  if [ "${1:-}" = --all ]; then
    log "running clang-tidy on every source"
  else
    log "running clang-tidy on the sources changed since the merge base with ${QX_TIDY_BASE:-main}"
    set -- --changed-since "${QX_TIDY_BASE:-main}"
  fi
  python3 "$ROOT/tools/tidy-check.py" "$BUILD" -j "$JOBS" "$@"
}

# Both checks, also when the first fails.
static_checks() {
  local status=0
  stage_status threadsafety check_thread_safety || status=1
  stage_status tidy check_tidy || status=1
  return "$status"
}

# Runs a command in a session of its own, so that one kill stops all of it,
# at a lower priority. Where the kernel schedules each session as a group of
# its own (autogroups), a plain nice would not lower it against the other
# stages: the group's nice value is set too. Only for a background job, which
# it replaces: a background job of a script leads no process group, so setsid
# keeps its process id, and $! names the session and its process group.
low_priority_session() {
  local niceness=$1
  shift
  exec setsid -w bash -c 'echo "$0" >/proc/self/autogroup 2>/dev/null || true; exec nice -n "$0" "$@"' "$niceness" "$@"
}

# Back to nice 0 for every process of the session (and its autogroup), those
# started later included; quietly nothing where that is not allowed.
raise_session_priority() {
  local sid=$1 pids
  echo 0 >"/proc/$sid/autogroup" 2>/dev/null || true
  pids=$(ps -o pid= -s "$sid" 2>/dev/null) || return 0
  # shellcheck disable=SC2086 # one word per process
  [ -z "$pids" ] || renice -n 0 -p $pids >/dev/null 2>&1 || true
}

# The static checks need only the built tree's compile commands and generated
# headers, and little CPU beside the GUI tests (at most four at a time), so
# they run beside the gui stage, at a lower priority, with their output kept
# apart until they end.
STATIC_PID=
start_static_checks() {
  low_priority_session 5 bash -c "$(declare -f log stage_status check_thread_safety check_tidy static_checks)
    ROOT='$ROOT' BUILD='$BUILD' JOBS='$JOBS' REPORT_DIR='$REPORT_DIR' static_checks" \
    >"$REPORT_DIR/static.log" 2>&1 &
  STATIC_PID=$!
}

wait_static_checks() {
  local status=0
  wait "$STATIC_PID" || status=$?
  STATIC_PID=
  cat "$REPORT_DIR/static.log" >&2
  if [ "$status" -ne 0 ]; then
    log "the static checks failed (see the lines above)"
  fi
  return "$status"
}

# When the sanitize stage follows others, its trees build beside them from
# the start, at the lowest priority, so that they take only the CPU the main
# build's tail and the tests leave; their tests still run only after the
# stages before are green.
EARLY_PID=
start_sanitizer_builds() {
  low_priority_session 19 "$ROOT/tools/dev.sh" build-sanitizers-early >"$REPORT_DIR/sanitizer-builds.log" 2>&1 &
  EARLY_PID=$!
}

# Before the sanitize stage builds: what the early builds did not finish (or
# failed at) is built, and shown, there. Nothing else of ours runs now, so the
# early builds get back the normal priority where we may raise it (as root, as
# CI runs); on a machine that other work shares they would take only its idle
# time.
wait_sanitizer_builds() {
  [ -n "$EARLY_PID" ] || return 0
  raise_session_priority "$EARLY_PID"
  local status=0
  wait "$EARLY_PID" || status=$?
  EARLY_PID=
  [ "$status" -eq 0 ] || log "the early builds of the sanitizer trees stopped ($status); building them here"
}

gui_with_static_checks() {
  start_static_checks
  stage gui test_gui
  wait_static_checks
}

# Stages in order, stopping at the first red one; the timings either way.
run_tests() {
  rm -rf "$REPORT_DIR"
  mkdir -p "$REPORT_DIR"
  # A failing command ends a trap under set -e: a session that has already
  # ended must not cost the report or the run's own exit status.
  trap '[ -z "$STATIC_PID" ] || kill -- "-$STATIC_PID" 2>/dev/null || true
    [ -z "$EARLY_PID" ] || kill -- "-$EARLY_PID" 2>/dev/null || true
    python3 "$ROOT/tools/test-report.py" "$REPORT_DIR" >&2 || true' EXIT
  if [ "$#" -gt 1 ] && [[ " $* " == *" sanitize "* ]]; then
    start_sanitizer_builds
  fi
  local which
  for which in "$@"; do
    case "$which" in
      build) stage build build ;;
      unit) stage unit test_unit ;;
      gui) stage gui test_gui ;;
      gui+static) gui_with_static_checks ;;
      static) static_checks ;;
      threadsafety) stage threadsafety check_thread_safety ;;
      tidy) stage tidy check_tidy --all ;;
      sanitize) stage sanitize test_sanitize ;;
    esac
  done
}

main_job() {
  local demo="$BUILD/bin/qxhostdemo"
  if [ ! -x "$demo" ]; then
    log "main job: a window message through a real pipe"
    "$BUILD/bin/qxframe_demo"
    return
  fi
  local shot="$BUILD/screenshot.ppm"
  log "main job: VESKARWindow driven over its pipes shows tools/demo/index.html"
  with_display "$demo" "--url=file://$ROOT/tools/demo/index.html" "--out=$shot"
  if [ -s "$shot" ] && command -v convert >/dev/null; then
    convert "$shot" "$BUILD/screenshot.png" && log "screenshot: $BUILD/screenshot.png"
  fi
}

# The style the tree keeps (tools/restyle.sh brings a tree there): every C/C++
# file as .clang-format wants it, no .cc sources, no data member named m_foo
# or _foo.
format_check() {
  log "checking the source style"
  local status=0
  mapfile -t files < <(cd "$ROOT" && python3 tools/restyle.py files)
  (cd "$ROOT" && printf '%s\0' "${files[@]}" | xargs -0 -n 40 clang-format --dry-run --Werror --style=file) || status=1
  (cd "$ROOT" && python3 tools/restyle.py check) || status=1
  if [ "$status" -ne 0 ]; then
    log "style check failed: tools/restyle.sh fixes most of it (see the lines above)"
  fi
  return "$status"
}

bench() {
  "$BUILD/bin/trace_scope_bench"
  "$BUILD/bin/windowmessages_bench" --benchmark_min_time=1
  "$BUILD/bin/msgsvc_bench"
  with_display "$BUILD/bin/host_bench"
  with_display "$BUILD/bin/script_memory_bench"
  with_display "$BUILD/bin/cefengine_load_bench"
  with_display "$BUILD/bin/cefengine_process_message_bench"
  with_display "$BUILD/bin/inprocess_bench"
  with_display "$BUILD/bin/binary_channel_bench"
  with_display "$BUILD/bin/host_api_bench"
  with_display "$BUILD/bin/startup_bench"
  with_display "$BUILD/bin/window_early_close_bench"
  "$BUILD/bin/installer_bench"
}

case "${1:-help}" in
  deps) deps ;;
  build) deps; build ;;
  run) deps; build; main_job ;;
  test)
    deps
    case "${2:-all}" in
      all) format_check; configure; check_includes; run_tests build unit gui+static sanitize ;;
      unit | gui | static | threadsafety | tidy) configure; run_tests build "$2" ;;
      sanitize) run_tests sanitize ;;
      *) sed -n '2,12p' "$0"; exit 2 ;;
    esac ;;
  format_check) deps; format_check ;;
  # The background job of start_sanitizer_builds.
  build-sanitizers-early) stage_status sanitizer-builds build_sanitizer_trees ;;
  bench) deps; build; bench ;;
  *) sed -n '2,12p' "$0"; exit 2 ;;
esac
