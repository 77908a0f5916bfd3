# Test programs: every tests/<subsystem>_<topic>_test.cpp is one GoogleTest
# program linked with the subsystem it is named after (and what that needs).
# Programs whose name holds "_peers_" talk to the real servers that the
# "peers" fixture starts on loopback (tests/peers/start.sh) and stops afterwards.
find_package(GTest REQUIRED)

file(GLOB TEST_SUPPORT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
add_library(pelko_testsupport STATIC ${TEST_SUPPORT_SOURCES})
target_link_libraries(pelko_testsupport PUBLIC pelko_includes GTest::gtest Threads::Threads OpenSSL::SSL)
target_include_directories(pelko_testsupport PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(pelko_testsupport PUBLIC
  PELKO_SOURCE_DIR="${CMAKE_SOURCE_DIR}" PELKO_BINARY_DIR="${CMAKE_BINARY_DIR}")

# The servers' state lives in a short path under /tmp: their unix sockets
# limit the path's length, and every parent folder must be reachable by the
# servers' unprivileged processes.
string(MD5 build_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${build_hash}" 0 10 build_hash)
set(PELKO_PEERS_DIR /tmp/pelko-peers-${build_hash})
add_test(NAME peers_start COMMAND ${CMAKE_SOURCE_DIR}/tests/peers/restart.sh ${PELKO_PEERS_DIR})
set_tests_properties(peers_start PROPERTIES FIXTURES_SETUP peers TIMEOUT 60)
add_test(NAME peers_stop COMMAND ${CMAKE_SOURCE_DIR}/tests/peers/stop.sh ${PELKO_PEERS_DIR})
set_tests_properties(peers_stop PROPERTIES FIXTURES_CLEANUP peers TIMEOUT 60)
# The OAuth 2.0 servers (tests/peers/oauth2/): Postfix submission and Dovecot
# POP3 taking bearer tokens, for the programs whose name holds "_oauth2_".
set(PELKO_OAUTH2_PEERS_DIR /tmp/pelko-oauth2-${build_hash})
add_test(NAME oauth2_peers_start COMMAND ${CMAKE_SOURCE_DIR}/tests/peers/restart.sh ${PELKO_OAUTH2_PEERS_DIR}
         ${CMAKE_SOURCE_DIR}/tests/peers/oauth2/start.sh)
set_tests_properties(oauth2_peers_start PROPERTIES FIXTURES_SETUP oauth2_peers TIMEOUT 60)
add_test(NAME oauth2_peers_stop COMMAND ${CMAKE_SOURCE_DIR}/tests/peers/stop.sh ${PELKO_OAUTH2_PEERS_DIR})
set_tests_properties(oauth2_peers_stop PROPERTIES FIXTURES_CLEANUP oauth2_peers TIMEOUT 60)

file(GLOB TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*_test.cpp)
foreach(src ${TEST_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  pelko_add_program(${name} ${src})
  target_link_libraries(${name} PRIVATE pelko_testsupport GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE PELKO_TEST_NAME="${name}")
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  set_tests_properties(${name} PROPERTIES TIMEOUT 600
    ENVIRONMENT "PELKO_PEERS_ENV=${PELKO_PEERS_DIR}/env;PELKO_PEERS_DIR=${PELKO_PEERS_DIR};PELKO_BINARY_DIR=${CMAKE_BINARY_DIR}")
  if(name MATCHES "_oauth2_")
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED oauth2_peers LABELS peers
      ENVIRONMENT "PELKO_PEERS_ENV=${PELKO_OAUTH2_PEERS_DIR}/env;PELKO_PEERS_DIR=${PELKO_OAUTH2_PEERS_DIR};PELKO_BINARY_DIR=${CMAKE_BINARY_DIR}")
  elseif(name MATCHES "_peers_")
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED peers LABELS peers)
  endif()
endforeach()
# POP3 no longer links the mail decoder; this program sorts what it saved.
target_link_libraries(pop3_peers_sort_test PRIVATE pelko_mime)
# The IMAP peers test sends the mail it then fetches through the SMTP entry.
target_link_libraries(imap_peers_test PRIVATE pelko_api)

# The remote-access library that DialHangUp loads by the name "rasapi32",
# played by a fixture: a full one and one without its hang-up function,
# each alone in a folder that a test puts on LD_LIBRARY_PATH.
foreach(variant full nohangup)
  add_library(test_rasapi32_${variant} MODULE ${CMAKE_SOURCE_DIR}/tests/fixtures/rasapi32/rasapi32.c)
  target_include_directories(test_rasapi32_${variant} PRIVATE ${CMAKE_SOURCE_DIR})
  set_target_properties(test_rasapi32_${variant} PROPERTIES PREFIX "" SUFFIX "" OUTPUT_NAME rasapi32
                        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/rasapi32-${variant})
endforeach()
target_compile_definitions(test_rasapi32_nohangup PRIVATE PELKO_TEST_RAS_NO_HANGUP)

# Python programs tests/*_test.py call the engine as a host language does,
# through ctypes (examples/python/pelko_host.py).  In the sanitizer build the
# interpreter runs with AddressSanitizer preloaded and with the C allocator
# (PYTHONMALLOC=malloc), so that leak checking sees every block the engine
# hands out and the host releases.  The system interpreter is preferred: a
# wrapper script in front of it would be checked too.
find_program(PELKO_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(PELKO_PYTHON NAMES python3)
set(PELKO_PY_ENV
  "PELKO_LIB=$<TARGET_FILE:pelko>" "PELKO_SOURCE_DIR=${CMAKE_SOURCE_DIR}" "PELKO_BINARY_DIR=${CMAKE_BINARY_DIR}"
  "PELKO_COMPANION_DIR=${CMAKE_BINARY_DIR}/companion"
  "PELKO_RASAPI_DIR=${CMAKE_BINARY_DIR}/rasapi32-full" "PELKO_RASAPI_NOHANGUP_DIR=${CMAKE_BINARY_DIR}/rasapi32-nohangup"
  "PELKO_PEERS_ENV=${PELKO_PEERS_DIR}/env" "PELKO_PEERS_DIR=${PELKO_PEERS_DIR}")
if(PELKO_SANITIZE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE PELKO_ASAN_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
  list(APPEND PELKO_PY_ENV "LD_PRELOAD=${PELKO_ASAN_RUNTIME}" "PYTHONMALLOC=malloc")
endif()
# Under ThreadSanitizer the runtime must be loaded before the interpreter
# starts: loaded with the engine it finds no room for its thread-local block.
if(PELKO_TSAN)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libtsan.so
                  OUTPUT_VARIABLE PELKO_TSAN_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
  list(APPEND PELKO_PY_ENV "LD_PRELOAD=${PELKO_TSAN_RUNTIME}")
endif()
file(GLOB PY_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*_test.py)
foreach(src ${PY_TEST_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  add_test(NAME ${name} COMMAND ${PELKO_PYTHON} ${src})
  set_tests_properties(${name} PROPERTIES TIMEOUT 120 ENVIRONMENT "${PELKO_PY_ENV}")
  if(name MATCHES "_peers_")
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED peers LABELS peers)
  endif()
endforeach()
# The Python examples, each against the local servers.
foreach(example host_round_trip c_round_trip)
  add_test(NAME example_python_${example}_peers
           COMMAND ${PELKO_PYTHON} ${CMAKE_SOURCE_DIR}/tests/tools/example_relay.py
                   ${CMAKE_SOURCE_DIR}/examples/python/${example}.py)
  set_tests_properties(example_python_${example}_peers PROPERTIES TIMEOUT 120 FIXTURES_REQUIRED peers LABELS peers
                       ENVIRONMENT "${PELKO_PY_ENV};PYTHONPATH=${CMAKE_SOURCE_DIR}/tests/tools:${CMAKE_SOURCE_DIR}/examples/python")
endforeach()
