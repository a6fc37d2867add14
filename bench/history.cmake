# The undo history's memory on the generated novel.
scrivlane_bench(history SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/history.cpp LINKS scrivlane_store)
target_include_directories(bench_history PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
