# The API engine child from its start to its init line, with a minimal configuration and with a
# 1.5 MB system prompt and a full history.
if(TARGET scrivlane)
  scrivlane_bench(api_engine_start SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/api_engine_start.cpp LINKS scrivlane_engines)
  target_include_directories(bench_api_engine_start PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_definitions(bench_api_engine_start PRIVATE SCRIVLANE_BINARY="$<TARGET_FILE:scrivlane>")
  add_dependencies(bench_api_engine_start scrivlane)
endif()
