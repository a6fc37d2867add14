scrivlane_bench(followers SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/followers.cpp LINKS scrivlane_mutation)
target_include_directories(bench_followers PRIVATE ${PROJECT_SOURCE_DIR}/src)
