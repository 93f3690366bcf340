# The installed package of the host library: a CMake config with the imported
# targets qxwebwindow::qxwebwindow and qxwebwindow::inprocess, its version
# file, and a pkg-config file for each.
# Both are relocatable: paths are found from where the files are (a copied
# prefix works as it is). The pkg-config files' run path names the library
# folder found from there first, then the one of the prefix they were
# installed under, written at install time: a host deployed to a runtime-only
# installation there, which lacks lib/pkgconfig, still finds the library.
include(CMakePackageConfigHelpers)

set(QX_PKG_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/qxwebwindow)
set(QX_PKG_PCDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
# How far up the prefix is from each file, whatever the prefix at install time.
file(RELATIVE_PATH QX_PKG_UP /prefix/${QX_PKG_CMAKEDIR} /prefix)
file(RELATIVE_PATH QX_PC_UP /prefix/${QX_PKG_PCDIR} /prefix)
# Left in place here; the install step writes the prefix.
set(QX_PC_PREFIX "@QX_PC_PREFIX@")
set(QX_PKG_SONAME libqxwebwindow.so.${PROJECT_VERSION_MAJOR})
set(QX_PKG_INPROCESS_SONAME libqxwebwindow_inprocess.so.${PROJECT_VERSION_MAJOR})

configure_file(${CMAKE_CURRENT_LIST_DIR}/qxwebwindowConfig.cmake.in
               ${CMAKE_BINARY_DIR}/package/qxwebwindowConfig.cmake @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/qxwebwindow.pc.in
               ${CMAKE_BINARY_DIR}/package/qxwebwindow.pc @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/qxwebwindow-inprocess.pc.in
               ${CMAKE_BINARY_DIR}/package/qxwebwindow-inprocess.pc @ONLY)
# 0.x releases may change the interface with each minor version.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/qxwebwindowConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)

# The host guide, with the in-process back end's README and example that it
# cites (installed by that back end) beside it.
install(FILES ${CMAKE_SOURCE_DIR}/docs/host-guide.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_BINARY_DIR}/package/qxwebwindowConfig.cmake
              ${CMAKE_BINARY_DIR}/package/qxwebwindowConfigVersion.cmake
        DESTINATION ${QX_PKG_CMAKEDIR})
# A pkg-config file with the prefix it is installed under (DESTDIR is a
# staging folder, not part of the prefix).
function(qx_install_pc name)
  install(CODE "
    get_filename_component(QX_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
    set(_qx_pc \"\$ENV{DESTDIR}\${QX_PC_PREFIX}/${QX_PKG_PCDIR}/${name}.pc\")
    message(STATUS \"Installing: \${_qx_pc}\")
    configure_file(\"${CMAKE_BINARY_DIR}/package/${name}.pc\" \"\${_qx_pc}\" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${_qx_pc}\")")
endfunction()
qx_install_pc(qxwebwindow)
if(TARGET qxwebwindow_inprocess)
  qx_install_pc(qxwebwindow-inprocess)
endif()

if(QX_BUILD_TESTS AND TARGET VESKARWindow AND NOT QX_SANITIZE)
  # A host project builds against the installed package and runs. It compiles
  # on every core it gets: ctest counts it as two tests, so that on a small
  # machine no other test shares its cores.
  add_test(NAME package_consumer COMMAND ${CMAKE_SOURCE_DIR}/tools/package-test.sh ${CMAKE_BINARY_DIR})
  qx_test_properties(package_consumer LABEL gui TIMEOUT 420 PROPERTIES PROCESSORS 2)
endif()
