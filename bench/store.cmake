# The store benchmarks: every bench/store*.cpp goes into one binary, whose main is in store.cpp
# (the other files only register benchmarks).
file(GLOB store_bench_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/store*.cpp)
scrivlane_bench(store SOURCES ${store_bench_sources} LINKS scrivlane_store)
target_include_directories(bench_store PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
