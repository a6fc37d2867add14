# Engines as processes: a fake agent's output through the line reader, the turn runner and the
# event delivery; the launch of an engine to its first event.
if(TARGET scrivlane_engines_testing)
  scrivlane_bench(engines SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/engines/engines.cpp LINKS scrivlane_engines
    scrivlane_engines_testing scrivlane_ipc_testing scrivlane_platform_testing)
  target_include_directories(bench_engines PRIVATE ${PROJECT_SOURCE_DIR}/src)
endif()
