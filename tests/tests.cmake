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

file(GLOB TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*_test.cpp)
foreach(src ${TEST_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  pelko_add_program(${name} ${src})
  target_link_libraries(${name} PRIVATE pelko_testsupport GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE PELKO_TEST_NAME="${name}")
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  set_tests_properties(${name} PROPERTIES TIMEOUT 600
    ENVIRONMENT "PELKO_PEERS_ENV=${PELKO_PEERS_DIR}/env;PELKO_PEERS_DIR=${PELKO_PEERS_DIR};PELKO_BINARY_DIR=${CMAKE_BINARY_DIR}")
  if(name MATCHES "_peers_")
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED peers LABELS peers)
  endif()
endforeach()
