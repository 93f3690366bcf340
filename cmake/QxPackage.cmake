# The installed package of the host library: a CMake config with the imported
# targets qxwebwindow::qxwebwindow and qxwebwindow::inprocess, its version
# file, and a pkg-config file for each.
# All are relocatable: paths are found from where the files are installed.
include(CMakePackageConfigHelpers)

set(QX_PKG_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/qxwebwindow)
set(QX_PKG_PCDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
# How far up the prefix is from each file, whatever the prefix at install time.
file(RELATIVE_PATH QX_PKG_UP /prefix/${QX_PKG_CMAKEDIR} /prefix)
file(RELATIVE_PATH QX_PC_UP /prefix/${QX_PKG_PCDIR} /prefix)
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
install(FILES ${CMAKE_BINARY_DIR}/package/qxwebwindow.pc DESTINATION ${QX_PKG_PCDIR})
if(TARGET qxwebwindow_inprocess)
  install(FILES ${CMAKE_BINARY_DIR}/package/qxwebwindow-inprocess.pc DESTINATION ${QX_PKG_PCDIR})
endif()

if(QX_BUILD_TESTS AND TARGET VESKARWindow AND NOT QX_SANITIZE)
  # A host project builds against the installed package and runs. It compiles
  # on every core it gets: ctest counts it as two tests, so that on a small
  # machine no other test shares its cores.
  add_test(NAME package_consumer COMMAND ${CMAKE_SOURCE_DIR}/tools/package-test.sh ${CMAKE_BINARY_DIR})
  qx_test_properties(package_consumer LABEL gui TIMEOUT 420 PROPERTIES PROCESSORS 2)
endif()
