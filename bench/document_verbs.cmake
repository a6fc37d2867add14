# Each verb at several positions of the generated novel, against one parse plus one render.
scrivlane_bench(document_verbs SOURCES document_verbs.cpp LINKS scrivlane_document)
target_include_directories(bench_document_verbs PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
