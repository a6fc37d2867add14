# The lifecycle benchmarks: transitions through the operation journal on the generated novel.
scrivlane_bench(lifecycle SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/lifecycle.cpp LINKS scrivlane_lifecycle)
target_include_directories(bench_lifecycle PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
