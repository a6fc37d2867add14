# The import of a large file as a material through the command table, beside the bare kernel copy
# and durable writes it cannot avoid, and the decoding of a pasted image. The import runs in the
# command world of the tests, so it needs their testing library.
if(TARGET scrivlane_client_testing)
  scrivlane_bench(materials_import SOURCES materials_import.cpp
    LINKS scrivlane_materials_commands scrivlane_materials scrivlane_client_testing GTest::gtest)
endif()
