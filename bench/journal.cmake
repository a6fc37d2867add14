scrivlane_bench(journal SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/journal.cpp LINKS scrivlane_journal_commands scrivlane_store scrivlane_journal)
target_include_directories(bench_journal PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
