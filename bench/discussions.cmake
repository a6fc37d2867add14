scrivlane_bench(discussions SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/discussions.cpp
  LINKS scrivlane_discussions_commands scrivlane_discussions scrivlane_engines scrivlane_files scrivlane_platform
        scrivlane_base)
