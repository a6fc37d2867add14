# Compiling the generated novel into reader Markdown, at two sizes (linear in size).
scrivlane_bench(document_compile SOURCES document_compile.cpp LINKS scrivlane_document)
target_include_directories(bench_document_compile PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
