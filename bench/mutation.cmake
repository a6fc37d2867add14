# The verb transaction, the graveyard move and undo and redo on the generated novel, beside the
# verb and the snapshot they contain.
scrivlane_bench(mutation SOURCES mutation.cpp LINKS scrivlane_mutation)
target_include_directories(bench_mutation PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
