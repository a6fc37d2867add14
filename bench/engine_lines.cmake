# Engine output in process: recorded Claude lines through the line handler and the event delivery,
# Codex notifications through the translation, and the link extraction on hostile answers.
scrivlane_bench(engine_lines SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/engine_lines.cpp LINKS scrivlane_engines
  scrivlane_platform_testing)
target_include_directories(bench_engine_lines PRIVATE ${PROJECT_SOURCE_DIR}/src)
