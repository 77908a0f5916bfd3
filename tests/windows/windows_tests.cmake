# The Windows tests, run by `make test-windows`: the export table of
# Pelko.dll (checked on this machine with the cross objdump), the C caller
# test under Wine against the local servers, and the engine's unit tests
# cross-built with GoogleTest from Debian's sources and run under Wine.
set(WIN_TESTS ${CMAKE_SOURCE_DIR}/tests/windows)

string(MD5 build_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${build_hash}" 0 10 build_hash)
set(PELKO_PEERS_DIR /tmp/pelko-peers-${build_hash})
add_test(NAME peers_start COMMAND ${CMAKE_SOURCE_DIR}/tests/peers/restart.sh ${PELKO_PEERS_DIR})
set_tests_properties(peers_start PROPERTIES FIXTURES_SETUP peers TIMEOUT 60)
add_test(NAME peers_stop COMMAND ${CMAKE_SOURCE_DIR}/tests/peers/stop.sh ${PELKO_PEERS_DIR})
set_tests_properties(peers_stop PROPERTIES FIXTURES_CLEANUP peers TIMEOUT 60)

add_test(NAME windows_exports COMMAND ${WIN_TESTS}/check_exports.sh $<TARGET_FILE:pelko> ${WIN_TESTS}/exports.txt)

add_executable(windows_caller_peers_test ${WIN_TESTS}/caller_peers_test.c)
target_include_directories(windows_caller_peers_test PRIVATE ${CMAKE_SOURCE_DIR}/include)
target_link_libraries(windows_caller_peers_test PRIVATE oleaut32)
# The caller loads Pelko.dll itself: it must be built first.
add_dependencies(windows_caller_peers_test pelko)
set_target_properties(windows_caller_peers_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_test(NAME windows_caller_peers_test
         COMMAND ${WIN_TESTS}/caller_peers.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}
                 $<TARGET_FILE:windows_caller_peers_test>)
set_tests_properties(windows_caller_peers_test PROPERTIES FIXTURES_REQUIRED peers TIMEOUT 120
                     ENVIRONMENT "PELKO_PEERS_ENV=${PELKO_PEERS_DIR}/env")

# GoogleTest from Debian's source package, built with the same compiler.
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# The unit tests that run under Wine as they are: they reach the system only
# through the engine.  The others are not built here yet, for these reasons:
# - the tests that use tests/support/peers.h (codec, mime, pop3 request,
#   smtp request) check results against Python's standard library or start
#   programs with POSIX calls (fork, popen, mkdtemp): that support code has
#   no Windows form yet;
# - pop3_session sets TZ with setenv (the Windows clock takes the zone from
#   the system, not from TZ);
# - net_line_io and smtp_dialogue_script drive their scripted servers with
#   POSIX socket calls of their own;
# - core_mapped_file, core_send_log, core_unique_name and smtp_compose_multipart
#   make their fixtures with POSIX file calls (unistd.h, sys/stat.h);
# - the *_cli_* and tool_* tests drive the pelko tool, which is not built for
#   Windows yet.
# The caller test above exercises the Windows layer end to end instead.
# The scripted server of the dialogue tests runs over Windows Sockets too.
add_library(pelko_windows_testsupport STATIC ${CMAKE_SOURCE_DIR}/tests/support/scripted_peer.cpp)
target_link_libraries(pelko_windows_testsupport PUBLIC pelko_includes gtest ws2_32)
target_include_directories(pelko_windows_testsupport PUBLIC ${CMAKE_SOURCE_DIR}/tests)
set(PELKO_WINDOWS_UNIT_TESTS core_md5_test core_pcstr_test smtp_compose_body_test smtp_compose_words_test
    pop3_identifier_name_test pop3_message_stream_test ftp_summary_text_test
    net_event_loop_test net_socket_test mime_safe_file_name_test)
foreach(name ${PELKO_WINDOWS_UNIT_TESTS})
  pelko_add_program(${name} ${CMAKE_SOURCE_DIR}/tests/${name}.cpp)
  target_link_libraries(${name} PRIVATE pelko_windows_testsupport gtest gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE PELKO_TEST_NAME="${name}" PELKO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_test(NAME windows_${name} COMMAND ${WIN_TESTS}/wine_run.sh ${CMAKE_BINARY_DIR} $<TARGET_FILE:${name}> --gtest_color=no)
  set_tests_properties(windows_${name} PROPERTIES TIMEOUT 120)
endforeach()

# The pelko tool as a Windows program.
add_test(NAME windows_tool_peers_test COMMAND ${WIN_TESTS}/tool_peers.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
set_tests_properties(windows_tool_peers_test PROPERTIES FIXTURES_REQUIRED peers TIMEOUT 120
                     ENVIRONMENT "PELKO_PEERS_ENV=${PELKO_PEERS_DIR}/env")
