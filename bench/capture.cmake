# Body captures on the generated novel: a plain capture, a typed heading, a reconciliation with the
# same text, a replay; the ledger claim with one and with 65,536 entries.
scrivlane_bench(capture SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/capture.cpp LINKS scrivlane_mutation scrivlane_platform_testing)
target_include_directories(bench_capture PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/src)
