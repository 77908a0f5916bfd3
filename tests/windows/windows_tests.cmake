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
