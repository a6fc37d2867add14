# The engine child under an endless stream needs the application binary beside the benchmark.
scrivlane_bench(api_engine SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/api_engine.cpp LINKS scrivlane_engines
  scrivlane_platform_testing)
target_include_directories(bench_api_engine PRIVATE ${PROJECT_SOURCE_DIR}/src)
if(TARGET scrivlane)
  target_compile_definitions(bench_api_engine PRIVATE SCRIVLANE_BINARY="$<TARGET_FILE:scrivlane>")
  add_dependencies(bench_api_engine scrivlane)
endif()
