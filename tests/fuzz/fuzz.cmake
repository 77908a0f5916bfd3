# libFuzzer targets: every tests/fuzz/<name>_fuzz.cpp is one program, linked
# with the engine's static subsystem libraries (so internal entries can be
# reached) and libFuzzer's main.  scripts/fuzz.sh builds and runs them.
file(GLOB FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/*_fuzz.cpp)
set(PELKO_FUZZ_TARGETS)
foreach(src ${FUZZ_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE pelko_api pelko_sasl pelko_mime pelko_codec pelko_core pelko_platform
                        pelko_includes)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  list(APPEND PELKO_FUZZ_TARGETS ${name})
endforeach()
add_custom_target(fuzz_targets DEPENDS ${PELKO_FUZZ_TARGETS})
