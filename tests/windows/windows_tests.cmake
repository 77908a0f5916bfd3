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
# The caller loads Pelko.dll itself, and its SendMailEx starts Mavlet.exe
# beside it: both must be built first.
add_dependencies(windows_caller_peers_test pelko pelko_companion)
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
# Test paths are UTF-8 on both systems: the support's file calls and the
# shim's mkdir open them by their wide names.
# These are not built or not run here, for these reasons:
# - smtp_compose_multipart names its temporary folder through TMPDIR (Windows
#   takes it from GetTempPath) and checks POSIX file modes and getrusage;
# - codec_iso2022jp compares with iconv;
# - test code of its own on POSIX calls that has no Windows form yet:
#   ftp_dialogue and smtp_batch_script (POSIX socket headers), smtp_batch_peers
#   (dlopen), pop3_retrieval (rlimits), mime_sort_mail (links and FIFOs);
# - pop3_peers_sort (with pelko_mime linked and TZ=UTC) runs, but its mails of
#   equal date come back in another order under Wine: not looked into yet;
#   api_host_automation checks the Linux layer's own host types (Windows has
#   the real BSTR and VARIANT, which caller_peers_test.c checks), and
#   platform_file_name the POSIX layer's name conversion;
# - the *_cli_* and tool_* tests drive the Linux tool; the Windows tool has
#   its own test (tool_peers.sh).
# The scripted server of the dialogue tests runs over Windows Sockets too; a
# scripted TLS server is tests/tools/tls_script_peer.py, a Unix program (the
# build has no TLS server library).
# TLS under Wine: Wine's provider has TLS 1.2 only and never resumes a
# session, so these cases can run on Windows alone:
# - TLS 1.3 (the newer credential form, messages after the handshake);
# - FTPS data connections to a server that demands session reuse (vsftpd's
#   require_ssl_reuse): ftp_peers_tls_test runs here against the same
#   servers without that demand (FTP_*_NOREUSE_PORT of tests/peers).
# - the system root store with a test CA in it (a test does not change the
#   machine's store; the CA file takes its place).
add_library(pelko_windows_testsupport STATIC ${CMAKE_SOURCE_DIR}/tests/support/scripted_peer.cpp
            ${CMAKE_SOURCE_DIR}/tests/support/scripted_smtp.cpp
            ${CMAKE_SOURCE_DIR}/tests/support/peers.cpp ${CMAKE_SOURCE_DIR}/tests/support/sjis_text.cpp
            ${CMAKE_SOURCE_DIR}/tests/support/time_zone.cpp ${CMAKE_SOURCE_DIR}/tests/support/tls_script_peer.cpp)
target_link_libraries(pelko_windows_testsupport PUBLIC pelko_includes gtest ws2_32)
target_include_directories(pelko_windows_testsupport PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_compile_options(pelko_windows_testsupport PUBLIC -include ${WIN_TESTS}/posix_shim.h)
target_compile_definitions(pelko_windows_testsupport PUBLIC
  PELKO_SOURCE_DIR="${CMAKE_SOURCE_DIR}" PELKO_BINARY_DIR="${CMAKE_BINARY_DIR}")
set(PELKO_WINDOWS_UNIT_TESTS core_md5_test core_pcstr_test smtp_compose_body_test smtp_compose_words_test
    pop3_identifier_name_test pop3_message_stream_test ftp_summary_text_test
    net_event_loop_test net_socket_test mime_safe_file_name_test
    ftp_peers_session_test ftp_peers_transfer_test
    codec_base64_test codec_charset_test codec_quoted_printable_test codec_header_decode_test mime_quick_scan_test api_base64_test
    pop3_request_test core_unique_name_test net_ipv6_test platform_send_from_file_test api_peers_ipv6_test
    pop3_peers_save_test pop3_peers_mailbox_test pop3_session_test codec_date_field_test
    smtp_peers_send_test api_mime_test api_peers_mail_files_test
    smtp_request_fields_test mime_extract_test core_mapped_file_test mime_entity_test
    smtp_dialogue_script_test net_line_io_test core_send_log_test sasl_client_test
    core_ascii_test ftp_connection_log_test net_dialogue_trace_test api_peers_threads_test net_peers_servers_test
    net_tls_test smtp_peers_tls_test pop3_peers_tls_test ftp_peers_tls_test core_staged_file_test
    imap_mailbox_name_test imap_response_test imap_session_test imap_sasl_test imap_peers_test
    api_peers_failure_test platform_wide_text_test)
# Windows takes the local zone from the system, never from a process's TZ;
# Wine gives a Windows process the host's zone as TZ names it when the
# process starts.  A test of local time therefore runs with its one zone set
# from outside (support/time_zone.cpp fails a case that asks for another),
# one run per zone where a program has cases for several.
# WINDOWS_RUNS_<name> lists "zone|gtest filter" runs (an empty zone: TZ
# unset); a filter that leaves cases out says why here.
set(WINDOWS_RUNS_pop3_session_test "Asia/Tokyo|*")
set(WINDOWS_RUNS_pop3_peers_mailbox_test "Asia/Tokyo|*")
set(WINDOWS_RUNS_codec_date_field_test "UTC|-*TableIn*" "Asia/Tokyo|*InTokyo*" "Asia/Kolkata|*InKolkata*"
    "Asia/Kathmandu|*InKathmandu*" "America/St_Johns|*InStJohns*" "Europe/Berlin|*InBerlin*")
# SameNameInManyParts times 2000 parts against 3 s, which under Wine take
# some 12 s (each file look-up and creation a round trip to the Wine server).
set(WINDOWS_RUNS_mime_extract_test "UTC|-Extract.SameNameInManyParts")
set(WINDOWS_RUNS_core_send_log_test "JST-9|*")
set(WINDOWS_RUNS_smtp_dialogue_script_test "Asia/Tokyo|-SendRequestDialogue.LogEntriesAndTemporaryFilesRemoved")
# The 100,000-part message takes minutes under Wine: each part opens and maps
# the mail file for its own view, and every open and mapping is a round trip
# to the Wine server.
set(WINDOWS_RUNS_mime_entity_test "|-Multipart.ManyPartsAreReleasedWithoutRecursionAndBounded")
foreach(name ${PELKO_WINDOWS_UNIT_TESTS})
  pelko_add_program(${name} ${CMAKE_SOURCE_DIR}/tests/${name}.cpp)
  target_link_libraries(${name} PRIVATE pelko_windows_testsupport gtest gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE PELKO_TEST_NAME="${name}")
  # A test that loads Pelko.dll as a caller does needs it built first.
  add_dependencies(${name} pelko)
  set(runs "|*")
  if(DEFINED WINDOWS_RUNS_${name})
    set(runs ${WINDOWS_RUNS_${name}})
  endif()
  list(LENGTH runs count)
  foreach(run ${runs})
    string(FIND "${run}" "|" bar)
    string(SUBSTRING "${run}" 0 ${bar} zone)
    math(EXPR bar "${bar} + 1")
    string(SUBSTRING "${run}" ${bar} -1 filter)
    set(test windows_${name})
    set(environment "PELKO_PEERS_ENV=${PELKO_PEERS_DIR}/env;PELKO_BINARY_DIR=${CMAKE_BINARY_DIR}")
    set(arguments --gtest_color=no --gtest_filter=${filter})
    if(count GREATER 1)
      string(REGEX REPLACE "[^A-Za-z0-9]" "_" suffix "${zone}")
      set(test ${test}_${suffix})
    endif()
    if(zone)
      list(APPEND environment "TZ=${zone}")
    endif()
    add_test(NAME ${test} COMMAND ${WIN_TESTS}/wine_run.sh ${CMAKE_BINARY_DIR} $<TARGET_FILE:${name}> ${arguments})
    set_tests_properties(${test} PROPERTIES TIMEOUT 120 ENVIRONMENT "${environment}")
    if(name MATCHES "_peers_")
      set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED peers)
    endif()
  endforeach()
endforeach()
# The IMAP peers test sends the mail it then fetches through the SMTP entry.
target_link_libraries(imap_peers_test PRIVATE pelko_api)

# The name rule of the Windows TLS session (net/win32/), on its own.
pelko_add_program(net_certificate_names_test ${WIN_TESTS}/certificate_names_test.cpp)
target_link_libraries(net_certificate_names_test PRIVATE pelko_windows_testsupport gtest gtest_main)
add_test(NAME windows_net_certificate_names_test
         COMMAND ${WIN_TESTS}/wine_run.sh ${CMAKE_BINARY_DIR} $<TARGET_FILE:net_certificate_names_test> --gtest_color=no)
set_tests_properties(windows_net_certificate_names_test PROPERTIES TIMEOUT 120
                     ENVIRONMENT "PELKO_BINARY_DIR=${CMAKE_BINARY_DIR}")

# The pelko tool as a Windows program.
add_test(NAME windows_tool_peers_test COMMAND ${WIN_TESTS}/tool_peers.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
set_tests_properties(windows_tool_peers_test PROPERTIES FIXTURES_REQUIRED peers TIMEOUT 120
                     ENVIRONMENT "PELKO_PEERS_ENV=${PELKO_PEERS_DIR}/env")
