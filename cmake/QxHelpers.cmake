# Warnings for the project's own code (not for generated sources).
# (clang, which builds the fuzz targets, spells the local-shadowing warning
# its own way.)
function(qx_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
    $<IF:$<CXX_COMPILER_ID:Clang>,-Wshadow-uncaptured-local,-Wshadow=local>
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor> -Wno-unused-parameter)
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

# A GoogleTest program registered with CTest. LABEL is "unit" for tests that
# need no display and run under sanitizers, "gui" for tests that need X (each
# gets an X server of its own).
function(qx_add_gtest name)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  qx_warnings(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  if(ARG_LABEL STREQUAL "gui")
    add_test(NAME ${name} COMMAND ${QX_RUN_WITH_XVFB} $<TARGET_FILE:${name}> --gtest_color=no)
  else()
    add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT})
endfunction()

# Files of the current source folder compiled into |target| as a GResource
# bundle. Code reaches them under PREFIX through NAME_get_resource() after
# NAME_register_resource() (registered on first use, not by a load-time
# constructor, so it works the same in a module loaded with dlopen).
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
  target_sources(${target} PRIVATE ${source})
  # Generated code is not held to the project's warnings.
  set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS -w)
endfunction()

# libFuzzer programs: built only by a compiler that has libFuzzer (clang; the
# check below). With QX_FUZZ=ON every library is instrumented for coverage
# too (tools/dev.sh builds that in build-fuzz). Each program is a ctest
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
