# Installation and packaging: the versioned library, the public headers, the
# tool, pkg-config and CMake package files, the manual page, bash completion,
# and a Debian package built by CPack.  Included from the top CMakeLists.txt.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# libpelko.so.1 is the SONAME; libpelko.so (for linking) and the full
# version libpelko.so.1.0.0 sit beside it.
set_target_properties(pelko PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
target_include_directories(pelko INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

# The tool finds the engine beside it in any prefix, not only in system folders.
file(RELATIVE_PATH PELKO_BIN_TO_LIB /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
set_target_properties(pelko_cli PROPERTIES INSTALL_RPATH "$ORIGIN/${PELKO_BIN_TO_LIB}")

install(TARGETS pelko EXPORT PelkoTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development)
# The companion program of background sending is found on PATH under its
# interface name, so bin/Mavlet.exe goes beside the tool, with the link
# bin/Mavlet (installed as a link: file(INSTALL) keeps links).
set_target_properties(pelko_companion PROPERTIES INSTALL_RPATH "$ORIGIN/${PELKO_BIN_TO_LIB}")
install(TARGETS pelko_cli pelko_companion RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES ${PELKO_COMPANION_DIR}/Mavlet DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
# The headers go straight into the include folder: #include <pelko.h>.
file(GLOB PELKO_PUBLIC_HEADERS ${CMAKE_SOURCE_DIR}/include/*.h)
install(FILES ${PELKO_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

# pkg-config: the prefix is found from the .pc file's own place, so the file
# stays right under any --prefix given at install time and under DESTDIR.
file(RELATIVE_PATH PELKO_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" PELKO_PC_TO_PREFIX "${PELKO_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/pelko.pc.in ${CMAKE_BINARY_DIR}/pelko.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/pelko.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT development)

# CMake package: find_package(Pelko) gives the imported target Pelko::pelko.
set(PELKO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Pelko)
install(EXPORT PelkoTargets NAMESPACE Pelko:: DESTINATION ${PELKO_CMAKE_DIR} COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/PelkoConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/PelkoConfig.cmake INSTALL_DESTINATION ${PELKO_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/PelkoConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/PelkoConfig.cmake ${CMAKE_BINARY_DIR}/PelkoConfigVersion.cmake
        DESTINATION ${PELKO_CMAKE_DIR} COMPONENT development)

install(FILES ${CMAKE_SOURCE_DIR}/docs/pelko.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/pelko.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME pelko COMPONENT runtime)

# `make package`: one Debian package with everything above, for /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pelko)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Pelko developers <pelko@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "mail and file-transfer engine: SMTP, POP3, MIME decoding, FTP")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Pelko sends mail over SMTP (attachments, Japanese text, SMTP AUTH,\n batches), works POP3 mailboxes, decodes saved mail into header lines, body\n text and attachment files, sorts folders of mail and runs FTP sessions.\n This package holds the shared library, its C and C++ headers, the pelko\n command-line tool, pkg-config and CMake files, and the manual page.")
# Run-time dependencies come from the binaries themselves (dpkg-shlibdeps);
# the shlibs file and the ldconfig trigger make the library known at once.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEB_COMPONENT_INSTALL OFF)
include(CPack)

# The installed engine used from outside the tree (not in sanitizer builds,
# whose library needs the sanitizer runtimes in every caller).
if(PELKO_TESTS AND NOT PELKO_SANITIZE AND NOT PELKO_TSAN AND NOT PELKO_FUZZ)
  add_test(NAME install_test COMMAND ${CMAKE_SOURCE_DIR}/tests/install/install_test.sh
           ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
  set_tests_properties(install_test PROPERTIES TIMEOUT 300)
endif()
