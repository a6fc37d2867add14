# POST /inject to the inbox of the generated novel through the real bridge server, beside the
# bare staged write of the same bytes and the capture with its snapshot alone.
scrivlane_bench(bridge_inject SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bridge_inject.cpp
  LINKS scrivlane_bridge scrivlane_bridge_testing scrivlane_store_testing scrivlane_platform_testing)
target_include_directories(bench_bridge_inject PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/src)
