# The post-commit effects on the generated novel: a whole batch after opening it over another
# document, a journal flush into a large and an empty journal, and the orphan flush over a ledger
# of young lines.
scrivlane_bench(effects SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/effects.cpp
                LINKS scrivlane_lifecycle scrivlane_discussions scrivlane_engines scrivlane_platform_shell_testing)
target_include_directories(bench_effects PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
