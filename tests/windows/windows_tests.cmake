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

# The unit and peer tests that run under Wine.  Their Python checks and the
# peers' scripts run as Unix programs, which Wine starts (tests/support/peers.cpp);
# tests/windows/posix_shim.h gives test code its few POSIX fixture calls.
# These are not built or not run here, for these reasons:
# - they expect '/' between a folder and a name, where the Windows build
#   joins with '\\' (pop3_peers_save, pop3_peers_mailbox);
# - api_peers_mail_files reads the saved attachments back under their UTF-8
#   names with the C library's narrow calls, which Windows reads in its ANSI
#   code page (the engine itself opens them by their wide names);
# - they set TZ (pop3_session, mime_date_field): the Windows clock takes the
#   zone from the system, not from TZ;
# - they check POSIX permissions, links, FIFOs, process limits or the dynamic
#   loader (smtp_request_fields, mime_extract, core_mapped_file,
#   smtp_compose_multipart, core_send_log, smtp_peers_send, api_mime);
# - net_line_io and smtp_dialogue_script drive their scripted servers with
#   POSIX socket calls of their own; codec_iso2022jp compares with iconv;
# - mime_entity's 100,000-part message takes minutes under Wine: each part
#   opens and maps the mail file for its own view, and every open and mapping
#   is a round trip to the Wine server;
# - the *_cli_* and tool_* tests drive the Linux tool; the Windows tool has
#   its own test (tool_peers.sh), and the TLS tests need TLS (not built).
# The scripted server of the dialogue tests runs over Windows Sockets too.
add_library(pelko_windows_testsupport STATIC ${CMAKE_SOURCE_DIR}/tests/support/scripted_peer.cpp
            ${CMAKE_SOURCE_DIR}/tests/support/peers.cpp ${CMAKE_SOURCE_DIR}/tests/support/sjis_text.cpp)
target_link_libraries(pelko_windows_testsupport PUBLIC pelko_includes gtest ws2_32)
target_include_directories(pelko_windows_testsupport PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_compile_options(pelko_windows_testsupport PUBLIC -include ${WIN_TESTS}/posix_shim.h)
target_compile_definitions(pelko_windows_testsupport PUBLIC
  PELKO_SOURCE_DIR="${CMAKE_SOURCE_DIR}" PELKO_BINARY_DIR="${CMAKE_BINARY_DIR}")
set(PELKO_WINDOWS_UNIT_TESTS core_md5_test core_pcstr_test smtp_compose_body_test smtp_compose_words_test
    pop3_identifier_name_test pop3_message_stream_test ftp_summary_text_test
    net_event_loop_test net_socket_test mime_safe_file_name_test
    ftp_peers_session_test ftp_peers_transfer_test
    codec_base64_test codec_quoted_printable_test codec_header_decode_test mime_quick_scan_test api_base64_test
    pop3_request_test core_unique_name_test net_ipv6_test platform_send_from_file_test api_peers_ipv6_test)
foreach(name ${PELKO_WINDOWS_UNIT_TESTS})
  pelko_add_program(${name} ${CMAKE_SOURCE_DIR}/tests/${name}.cpp)
  target_link_libraries(${name} PRIVATE pelko_windows_testsupport gtest gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE PELKO_TEST_NAME="${name}")
  add_test(NAME windows_${name} COMMAND ${WIN_TESTS}/wine_run.sh ${CMAKE_BINARY_DIR} $<TARGET_FILE:${name}> --gtest_color=no)
  set_tests_properties(windows_${name} PROPERTIES TIMEOUT 120
    ENVIRONMENT "PELKO_PEERS_ENV=${PELKO_PEERS_DIR}/env;PELKO_BINARY_DIR=${CMAKE_BINARY_DIR}")
  if(name MATCHES "_peers_")
    set_tests_properties(windows_${name} PROPERTIES FIXTURES_REQUIRED peers)
  endif()
endforeach()

# The pelko tool as a Windows program.
add_test(NAME windows_tool_peers_test COMMAND ${WIN_TESTS}/tool_peers.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
set_tests_properties(windows_tool_peers_test PROPERTIES FIXTURES_REQUIRED peers TIMEOUT 120
                     ENVIRONMENT "PELKO_PEERS_ENV=${PELKO_PEERS_DIR}/env")
