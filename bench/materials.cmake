# The material commands on a document with 5,000 materials (and beside 300 large discussions).
scrivlane_bench(materials SOURCES materials.cpp LINKS scrivlane_materials_commands scrivlane_platform_testing)
target_include_directories(bench_materials PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
