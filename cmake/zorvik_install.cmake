# What `cmake --install` puts under the prefix: the shared library with its
# SONAME links, the public header, a pkg-config file and a CMake package
# (zorvik::zorvik), and the static library when ZORVIK_STATIC is on. Nothing
# else of the build is installed: not the core archive, the tests, the tools
# or the benchmarks.
include(CMakePackageConfigHelpers)

set(ZORVIK_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zorvik)

set(zorvik_installed_targets zorvik)
if(ZORVIK_STATIC)
  list(APPEND zorvik_installed_targets zorvik_static)
endif()
install(TARGETS ${zorvik_installed_targets} EXPORT zorvik-targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/zorvik.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The CMake package: targets, config and a version file that accepts any
# request of the same major version.
install(EXPORT zorvik-targets NAMESPACE zorvik:: FILE zorvik-targets.cmake
  DESTINATION ${ZORVIK_CMAKE_PACKAGE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/zorvik-config.cmake.in
  ${CMAKE_BINARY_DIR}/zorvik-config.cmake
  INSTALL_DESTINATION ${ZORVIK_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/zorvik-config-version.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/zorvik-config.cmake ${CMAKE_BINARY_DIR}/zorvik-config-version.cmake
  DESTINATION ${ZORVIK_CMAKE_PACKAGE_DIR})

# The pkg-config file. A directory given relative to the prefix is written
# relative to ${prefix}; the prefix itself is only known when installing
# (`cmake --install --prefix` may change it), so the file is configured in two
# steps: now everything but the prefix, at install time the prefix.
function(zorvik_pc_dir out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "\${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
zorvik_pc_dir(ZORVIK_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
zorvik_pc_dir(ZORVIK_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
set(ZORVIK_PC_PREFIX "@CMAKE_INSTALL_PREFIX@")
# What linking the static archive needs beyond it: threads and the C++
# runtime (see ZORVIK_CXX_RUNTIME_LIBS). The shared library records its own.
set(ZORVIK_PC_LIBS_PRIVATE "")
if(CMAKE_THREAD_LIBS_INIT)
  list(APPEND ZORVIK_PC_LIBS_PRIVATE ${CMAKE_THREAD_LIBS_INIT})
elseif(CMAKE_USE_PTHREADS_INIT)
  list(APPEND ZORVIK_PC_LIBS_PRIVATE -pthread)
endif()
foreach(lib IN LISTS ZORVIK_CXX_RUNTIME_LIBS)
  list(APPEND ZORVIK_PC_LIBS_PRIVATE -l${lib})
endforeach()
list(JOIN ZORVIK_PC_LIBS_PRIVATE " " ZORVIK_PC_LIBS_PRIVATE)
configure_file(${CMAKE_SOURCE_DIR}/cmake/zorvik.pc.in ${CMAKE_BINARY_DIR}/zorvik.pc.in @ONLY)
install(CODE "configure_file(\"${CMAKE_BINARY_DIR}/zorvik.pc.in\" \"${CMAKE_BINARY_DIR}/zorvik.pc\" @ONLY)")
install(FILES ${CMAKE_BINARY_DIR}/zorvik.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
