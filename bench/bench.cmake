# Benchmarks: every bench/<subsystem>_<topic>_bench.cpp is one program linked
# with the subsystem it is named after; they run outside the test suite
# (see the README's Benchmarks).
file(GLOB BENCH_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*_bench.cpp)
foreach(src ${BENCH_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  pelko_add_program(${name} ${src})
  target_link_libraries(${name} PRIVATE pelko_includes Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/bench)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endforeach()
