# The engine as the 32-bit Windows library Pelko.dll (and pelko.exe), built
# with the MinGW-w64 toolchain of cmake/toolchain-mingw32.cmake.  Everything
# above platform/ is the same code base; this file picks the Windows layer
# and says how the library is linked and exported.  Included from the top
# CMakeLists.txt when WIN32.

# The C++ runtime, libgcc and the thread library are linked in, so that the
# library and the programs need only the system's DLLs.
add_link_options(-static -static-libgcc -static-libstdc++)
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 NOMINMAX WIN32_LEAN_AND_MEAN)

# TLS is the system's own provider (Schannel through SSPI, with the
# certificate services of crypt32): the TLS library target that the top file
# links stands for those two system libraries here, so that the targets'
# link lines stay as they are.
add_library(OpenSSL::SSL INTERFACE IMPORTED)
set_target_properties(OpenSSL::SSL PROPERTIES INTERFACE_LINK_LIBRARIES "secur32;crypt32")

# The subsystems' sources for Windows: platform/win32/*.cpp in place of the
# POSIX layer (with the layer's portable pieces, which reach the system only
# through the layer's own interfaces), the Schannel session (net/win32/) in
# place of the OpenSSL one, and no Automation helpers of our own (hosts have
# oleaut32).
set(PELKO_PORTABLE_PLATFORM_SOURCES socket_wait.cpp net_address.cpp thread_text.cpp wide_text.cpp)
function(pelko_windows_sources sub var)
  set(sources ${${var}})
  if(sub STREQUAL "platform")
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/win32/*.cpp)
    foreach(portable ${PELKO_PORTABLE_PLATFORM_SOURCES})
      list(APPEND sources ${CMAKE_SOURCE_DIR}/platform/${portable})
    endforeach()
  elseif(sub STREQUAL "net")
    list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/net/tls_session.cpp)
    file(GLOB tls_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/net/win32/*.cpp)
    list(APPEND sources ${tls_sources})
  elseif(sub STREQUAL "api")
    list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/api/host_automation_entry.cpp)
  endif()
  set(${var} ${sources} PARENT_SCOPE)
endfunction()

# The system libraries the Windows layer calls: sockets, windows and
# messages, Automation types.
set(PELKO_WINDOWS_SYSTEM_LIBS ws2_32 user32 oleaut32 ole32 kernel32)

# Pelko.dll: the module-definition file names the C entries, _PSendMail2@8 and
# the host entries; the classes are exported by their declarations.  The
# import library is build-win32/libPelko.dll.a.
function(pelko_windows_library target)
  target_link_libraries(pelko_platform PUBLIC ${PELKO_WINDOWS_SYSTEM_LIBS})
  target_include_directories(pelko_platform PRIVATE ${CMAKE_SOURCE_DIR}/platform/win32/compat)
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/api/win32/Pelko.def)
  target_link_options(${target} PRIVATE -Wl,--no-undefined -Wl,--enable-stdcall-fixup)
  set_target_properties(${target} PROPERTIES LINK_DEPENDS ${CMAKE_SOURCE_DIR}/api/win32/Pelko.def)
  # The import library that callers link (libPelko.dll.a) is written again
  # from the DLL's export table with the names callers' compilers use.
  find_program(PELKO_OBJDUMP NAMES ${PELKO_MINGW_PREFIX}-objdump REQUIRED)
  find_program(PELKO_DLLTOOL NAMES ${PELKO_MINGW_PREFIX}-dlltool REQUIRED)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/windows-import-library.sh ${PELKO_OBJDUMP} ${PELKO_DLLTOOL}
            $<TARGET_FILE:${target}> ${CMAKE_SOURCE_DIR}/api/win32/Pelko.def $<TARGET_LINKER_FILE:${target}>
    VERBATIM)
endfunction()

if(PELKO_TESTS)
  enable_testing()
endif()

# The tests that run under Wine (tests/windows/).
function(pelko_windows_programs)
  # Named after the top file's own settings for the engine target.
  set_target_properties(pelko PROPERTIES OUTPUT_NAME Pelko PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
                        ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR} IMPORT_PREFIX lib IMPORT_SUFFIX .dll.a)
  if(PELKO_TESTS)
    include(${CMAKE_SOURCE_DIR}/tests/windows/windows_tests.cmake)
  endif()
  # `cmake --install build-win32 --prefix DIR`: the programs and the library
  # together in DIR/bin (each finds Pelko.dll beside it, and a program there
  # finds Mavlet.exe in its own folder), the import library in DIR/lib, the
  # headers in DIR/include.
  install(TARGETS pelko pelko_cli pelko_companion RUNTIME DESTINATION bin ARCHIVE DESTINATION lib)
  file(GLOB headers ${CMAKE_SOURCE_DIR}/include/*.h)
  install(FILES ${headers} DESTINATION include)
endfunction()
