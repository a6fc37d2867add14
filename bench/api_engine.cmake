scrivlane_bench(api_engine SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/api_engine.cpp LINKS scrivlane_engines)
target_include_directories(bench_api_engine PRIVATE ${PROJECT_SOURCE_DIR}/src)
