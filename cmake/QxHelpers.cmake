# Warnings for the project's own code (not for generated sources).
function(qx_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow=local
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
