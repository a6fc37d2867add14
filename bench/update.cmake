scrivlane_bench(update SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/update.cpp LINKS scrivlane_platform_testing scrivlane_platform)
target_include_directories(bench_update PRIVATE ${PROJECT_SOURCE_DIR}/src)
