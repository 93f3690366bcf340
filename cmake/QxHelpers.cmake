# Warnings for the project's own code (not for generated sources).
# (clang, which builds the fuzz targets, spells the local-shadowing warning
# its own way.)
set(QX_WARNING_OPTIONS -Wall -Wextra -Wpedantic
  $<IF:$<CXX_COMPILER_ID:Clang>,-Wshadow-uncaptured-local,-Wshadow=local>
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor> -Wno-unused-parameter)
function(qx_warnings target)
  target_compile_options(${target} PRIVATE ${QX_WARNING_OPTIONS})
endfunction()

# Installs a target into the one folder that holds every program and library.
# Shared libraries carry the project's ABI version in their file names.
function(qx_install target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION}
                          SOVERSION ${PROJECT_VERSION_MAJOR})
  endif()
  install(TARGETS ${target}
          RUNTIME DESTINATION ${QX_INSTALL_DIR}
          LIBRARY DESTINATION ${QX_INSTALL_DIR})
endfunction()

# Headers that hosts include as <qxwebwindow/NAME>: installed under that name
# and linked under it into the build tree's public include folder. NAMEs are
# relative to DIR.
function(qx_public_headers dir)
  foreach(header IN LISTS ARGN)
    get_filename_component(subdir ${header} DIRECTORY)
    install(FILES ${dir}/${header} DESTINATION ${QX_INSTALL_INCLUDEDIR}/${subdir})
    file(MAKE_DIRECTORY ${QX_PUBLIC_INCLUDE_ROOT}/qxwebwindow/${subdir})
    file(CREATE_LINK ${dir}/${header} ${QX_PUBLIC_INCLUDE_ROOT}/qxwebwindow/${header} SYMBOLIC)
  endforeach()
endfunction()

# GUI tests run each on a private Xvfb server (see tools/run-with-xvfb.sh).
set(QX_RUN_WITH_XVFB ${CMAKE_CURRENT_LIST_DIR}/../tools/run-with-xvfb.sh)

# Sanitizer builds run several times slower; their timeouts grow alike.
if(QX_SANITIZE)
  set(QX_TEST_TIMEOUT_SCALE 3)
else()
  set(QX_TEST_TIMEOUT_SCALE 1)
endif()

# Label and timeout of ctest entries registered with add_test. LABEL is "unit"
# (no display; also run under the sanitizers) or "gui" (needs X); TIMEOUT in
# seconds, about 3-5 times the measured run time. Both are required: a test
# without a label runs in no stage of tools/dev.sh test.
#   qx_test_properties(NAMES... LABEL unit|gui TIMEOUT seconds [ENVIRONMENT VAR=value...]
#                      [PROPERTIES name value...])
function(qx_test_properties)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "ENVIRONMENT;PROPERTIES" ${ARGN})
  if(NOT ARG_LABEL MATCHES "^(unit|gui)$" OR NOT ARG_TIMEOUT)
    message(FATAL_ERROR "qx_test_properties(${ARG_UNPARSED_ARGUMENTS}): LABEL unit|gui and TIMEOUT are required")
  endif()
  math(EXPR timeout "${ARG_TIMEOUT} * ${QX_TEST_TIMEOUT_SCALE}")
  set_tests_properties(${ARG_UNPARSED_ARGUMENTS} PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${timeout} ${ARG_PROPERTIES})
  if(ARG_ENVIRONMENT)
    set_tests_properties(${ARG_UNPARSED_ARGUMENTS} PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
endfunction()

# The tests defined in SOURCES (relative to the current source folder) by
# TEST, TEST_F, TEST_P and TYPED_TEST: their fixtures, or with CASES their
# "Fixture.Case" names.
function(qx_gtest_names out)
  cmake_parse_arguments(ARG "CASES" "" "" ${ARGN})
  set(names "")
  foreach(source IN LISTS ARG_UNPARSED_ARGUMENTS)
    if(NOT IS_ABSOLUTE ${source})
      set(source ${CMAKE_CURRENT_SOURCE_DIR}/${source})
    endif()
    file(STRINGS ${source} lines
      REGEX "^[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\([A-Za-z0-9_]+, *[A-Za-z0-9_]+\\)")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*[A-Z_]+\\(([A-Za-z0-9_]+), *([A-Za-z0-9_]+)\\).*" "\\1;\\2" parts "${line}")
      list(GET parts 0 fixture)
      if(ARG_CASES)
        list(GET parts 1 case)
        list(APPEND names ${fixture}.${case})
      else()
        list(APPEND names ${fixture})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# Registers the GoogleTest program PROGRAM (a target; default NAME) with
# CTest as NAME. LABEL "gui" runs it on a private Xvfb (SCREEN: its geometry,
# default 1920x1080x24). PER_FIXTURE registers one entry per fixture of
# SOURCES ("NAME.Fixture"), PER_CASE one per case ("NAME.Fixture.Case"), each
# plus "NAME.others" for any case the source scan did not see: a hung case
# costs its own TIMEOUT, not the program's, and no case drops out. SHARDS n
# splits the cases with GoogleTest's own sharding into n entries
# "NAME.shardI" (for programs of one large fixture; every case lands in
# exactly one shard). The names registered are left in NAME_TESTS.
#   qx_register_gtest(NAME [PROGRAM target] LABEL unit|gui TIMEOUT seconds
#                     [PER_FIXTURE|PER_CASE SOURCES...|SHARDS n] [SCREEN WxHxD] [ARGS...]
#                     [ENVIRONMENT VAR=value...])
function(qx_register_gtest name)
  cmake_parse_arguments(ARG "PER_FIXTURE;PER_CASE" "PROGRAM;LABEL;TIMEOUT;SCREEN;SHARDS"
    "SOURCES;ARGS;ENVIRONMENT" ${ARGN})
  if(NOT ARG_PROGRAM)
    set(ARG_PROGRAM ${name})
  endif()
  if(ARG_LABEL STREQUAL "unit")
    # Built by the target qx_unit_tests (what the sanitizer trees build).
    set_property(GLOBAL APPEND PROPERTY QX_UNIT_TEST_PROGRAMS ${ARG_PROGRAM})
  endif()
  set(command $<TARGET_FILE:${ARG_PROGRAM}>)
  if(ARG_LABEL STREQUAL "gui")
    set(wrapper ${QX_RUN_WITH_XVFB})
    if(ARG_SCREEN)
      list(APPEND wrapper --screen ${ARG_SCREEN})
    endif()
    set(command ${wrapper} ${command})
  endif()
  list(APPEND command --gtest_color=no ${ARG_ARGS})
  set(tests "")
  if(ARG_PER_FIXTURE OR ARG_PER_CASE)
    if(ARG_PER_CASE)
      qx_gtest_names(parts CASES ${ARG_SOURCES})
    else()
      qx_gtest_names(parts ${ARG_SOURCES})
    endif()
    if(NOT parts)
      message(FATAL_ERROR "qx_register_gtest(${name}): no test in ${ARG_SOURCES}")
    endif()
    set(all "")
    foreach(part IN LISTS parts)
      # Plain, parameterised (Prefix/Fixture.Case/N) and typed (Fixture/N.Case) names.
      if(ARG_PER_CASE)
        string(REPLACE "." ";" fixture_case ${part})
        list(GET fixture_case 0 fixture)
        list(GET fixture_case 1 case)
        set(filter "${part}:*/${part}/*:${fixture}/*.${case}")
      else()
        set(filter "${part}.*:*/${part}.*:${part}/*")
      endif()
      add_test(NAME ${name}.${part} COMMAND ${command} --gtest_filter=${filter})
      list(APPEND tests ${name}.${part})
      string(APPEND all ":${filter}")
    endforeach()
    string(SUBSTRING "${all}" 1 -1 all)
    add_test(NAME ${name}.others COMMAND ${command} --gtest_filter=-${all})
    list(APPEND tests ${name}.others)
  elseif(ARG_SHARDS)
    math(EXPR last "${ARG_SHARDS} - 1")
    foreach(index RANGE ${last})
      add_test(NAME ${name}.shard${index} COMMAND ${command})
      qx_test_properties(${name}.shard${index} LABEL ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT ${ARG_ENVIRONMENT} GTEST_TOTAL_SHARDS=${ARG_SHARDS} GTEST_SHARD_INDEX=${index})
      list(APPEND tests ${name}.shard${index})
    endforeach()
    set(${name}_TESTS ${tests} PARENT_SCOPE)
    return()
  else()
    add_test(NAME ${name} COMMAND ${command})
    list(APPEND tests ${name})
  endif()
  qx_test_properties(${tests} LABEL ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT ${ARG_ENVIRONMENT})
  set(${name}_TESTS ${tests} PARENT_SCOPE)
endfunction()

# A GoogleTest program built from SOURCES and registered with CTest (see
# qx_register_gtest for LABEL, TIMEOUT, PER_FIXTURE, PER_CASE, SHARDS,
# SCREEN, ENVIRONMENT).
# LABEL defaults to "unit" and TIMEOUT to 60 s for unit programs; GUI
# programs declare their TIMEOUT.
function(qx_add_gtest name)
  cmake_parse_arguments(ARG "PER_FIXTURE;PER_CASE" "LABEL;TIMEOUT;SCREEN;SHARDS" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  if(NOT ARG_TIMEOUT)
    if(ARG_LABEL STREQUAL "gui")
      message(FATAL_ERROR "qx_add_gtest(${name}): a GUI program declares its TIMEOUT")
    endif()
    set(ARG_TIMEOUT 60)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  qx_warnings(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  set(options "")
  if(ARG_PER_FIXTURE)
    set(options PER_FIXTURE SOURCES ${ARG_SOURCES})
  elseif(ARG_PER_CASE)
    set(options PER_CASE SOURCES ${ARG_SOURCES})
  elseif(ARG_SHARDS)
    set(options SHARDS ${ARG_SHARDS})
  endif()
  if(ARG_SCREEN)
    list(APPEND options SCREEN ${ARG_SCREEN})
  endif()
  qx_register_gtest(${name} LABEL ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT ${ARG_ENVIRONMENT} ${options})
  set(${name}_TESTS ${${name}_TESTS} PARENT_SCOPE)
endfunction()

# Test programs and the helpers they share build at QX_TEST_OPTIMIZATION in
# optimised builds: they are half of the code a build compiles, and -Og
# compiles them in about half the time of -O2 while keeping them debuggable.
# The product code they test, and the benchmarks, keep the build type's
# optimisation. Called once, on the top folder, after every folder is added.
set(QX_TEST_OPTIMIZATION "-Og" CACHE STRING
    "Optimisation of the test code in optimised builds (empty: the build type's own)")
function(qx_optimize_test_code dir)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    qx_optimize_test_code(${sub})
  endforeach()
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
  if(NOT QX_TEST_OPTIMIZATION OR NOT rel MATCHES "(^|/)(tests|testsupport)(/|$)")
    return()
  endif()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:${QX_TEST_OPTIMIZATION}>)
    endif()
  endforeach()
endfunction()

# Files of the current source folder compiled into |target| as a GResource
# bundle. Code reaches them under PREFIX through NAME_get_resource() after
# NAME_register_resource() (registered on first use, not by a load-time
# constructor, so it works the same in a module loaded with dlopen); the
# generated header NAME.h declares both for C and C++.
function(qx_add_resources target)
  cmake_parse_arguments(ARG "" "NAME;PREFIX" "FILES" ${ARGN})
  find_program(QX_GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)
  set(entries "")
  set(inputs "")
  foreach(file IN LISTS ARG_FILES)
    # Each file by its own name, whatever folder it sits in.
    get_filename_component(alias ${file} NAME)
    string(APPEND entries "    <file alias=\"${alias}\">${file}</file>\n")
    list(APPEND inputs ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  endforeach()
  set(xml ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}.gresource.xml)
  file(CONFIGURE OUTPUT ${xml} CONTENT
"<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<gresources>
  <gresource prefix=\"${ARG_PREFIX}\">
${entries}  </gresource>
</gresources>
")
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}.c)
  add_custom_command(OUTPUT ${source}
    COMMAND ${QX_GLIB_COMPILE_RESOURCES} --generate-source --internal --manual-register
            --c-name ${ARG_NAME} --sourcedir ${CMAKE_CURRENT_SOURCE_DIR}
            --target ${source} ${xml}
    DEPENDS ${xml} ${inputs}
    COMMENT "Compiling resources ${ARG_NAME}"
    VERBATIM)
  set(header_dir ${CMAKE_CURRENT_BINARY_DIR}/resources)
  file(CONFIGURE OUTPUT ${header_dir}/${ARG_NAME}.h CONTENT
"// Generated by qx_add_resources (cmake/QxHelpers.cmake): the lookups of the
// resource bundle ${ARG_NAME}, defined in ${ARG_NAME}.c.
#pragma once

#include <gio/gio.h>

#ifdef __cplusplus
extern \"C\" {
#endif

G_GNUC_INTERNAL GResource* ${ARG_NAME}_get_resource(void);
G_GNUC_INTERNAL void ${ARG_NAME}_register_resource(void);
G_GNUC_INTERNAL void ${ARG_NAME}_unregister_resource(void);

#ifdef __cplusplus
}
#endif
")
  target_sources(${target} PRIVATE ${source})
  target_include_directories(${target} PRIVATE ${header_dir})
  # Generated code is not held to the project's warnings.
  set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS -w)
endfunction()

# libFuzzer programs: built only by a compiler that has libFuzzer (clang; the
# check below). With QX_FUZZ=ON every library is instrumented for coverage
# too (tools/dev.sh builds that in build-sanitize). Each program is a ctest
# labelled "fuzz" that runs about 30 s from its checked-in seed corpus under
# AddressSanitizer and UndefinedBehaviorSanitizer; a crash, a sanitizer
# report or a leak fails it. All of them build with the target qx_fuzz.
include(CheckCXXSourceCompiles)
set(QX_FUZZ_SUPPORTED FALSE)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(CMAKE_REQUIRED_FLAGS -fsanitize=fuzzer)
  set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=fuzzer)
  check_cxx_source_compiles("
    #include <cstddef>
    #include <cstdint>
    extern \"C\" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }"
    QX_HAVE_LIBFUZZER)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  set(QX_FUZZ_SUPPORTED ${QX_HAVE_LIBFUZZER})
endif()
if(QX_FUZZ_SUPPORTED)
  add_custom_target(qx_fuzz)
endif()

function(qx_add_fuzz_target name)
  if(NOT QX_FUZZ_SUPPORTED)
    return()
  endif()
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  qx_warnings(${name})
  set(sanitizers -fsanitize=fuzzer)
  if(NOT QX_SANITIZE)
    list(APPEND sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all)
  endif()
  target_compile_options(${name} PRIVATE ${sanitizers})
  target_link_options(${name} PRIVATE ${sanitizers})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  add_dependencies(qx_fuzz ${name})
  # New inputs go to a scratch folder; the seeds stay as checked in.
  set(scratch ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  set(artifacts ${CMAKE_CURRENT_BINARY_DIR}/${name}_artifacts)
  file(MAKE_DIRECTORY ${scratch} ${artifacts})
  add_test(NAME ${name} COMMAND ${name} -max_total_time=30 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix=${artifacts}/ ${scratch} ${ARG_CORPUS})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 120
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endfunction()
