# The document codec benchmarks: every bench/document_codec*.cpp goes into one binary, whose main
# is in document_codec.cpp (it also checks Markdown files given as arguments).
file(GLOB document_codec_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/document_codec*.cpp)
scrivlane_bench(document_codec SOURCES ${document_codec_sources} LINKS scrivlane_document)
target_include_directories(bench_document_codec PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
