# The GTK shell's channel on a display: built like every benchmark, but its test runs inside a gui
# session (its own X server, bus and HOME), one at a time with the gui tests.
if(TARGET scrivlane_platform_gtk)
  pkg_check_modules(SCRIVLANE_BENCH_BROTLI_ENC REQUIRED IMPORTED_TARGET libbrotlienc)
  add_executable(bench_gtk_shell ${CMAKE_CURRENT_LIST_DIR}/gtk_shell_bench.cpp)
  # The cold start also runs with a generated frontend of the shipped shape, embedded as the
  # application embeds its own.
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(bench_frontend ${CMAKE_CURRENT_BINARY_DIR}/gtk_shell_frontend)
  add_custom_command(
    OUTPUT ${bench_frontend}.stamp
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/src/config/tool/make_test_frontend.py ${bench_frontend}
    COMMAND ${CMAKE_COMMAND} -E touch ${bench_frontend}.stamp
    DEPENDS ${PROJECT_SOURCE_DIR}/src/config/tool/make_test_frontend.py
    VERBATIM)
  add_custom_command(
    OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/embedded/bench_shipped_frontend.cpp
    COMMAND embed_frontend ${bench_frontend} ${CMAKE_CURRENT_BINARY_DIR}/embedded bench_shipped_frontend 11
    DEPENDS embed_frontend ${bench_frontend}.stamp
    VERBATIM)
  target_sources(bench_gtk_shell PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/embedded/bench_shipped_frontend.cpp)
  target_link_libraries(bench_gtk_shell PRIVATE scrivlane_app scrivlane_platform_gtk scrivlane_platform_testing
                        PkgConfig::SCRIVLANE_BENCH_BROTLI_ENC benchmark::benchmark)
  target_include_directories(bench_gtk_shell PRIVATE ${PROJECT_SOURCE_DIR}/bench)
  add_test(NAME bench_gtk_shell
           COMMAND ${PROJECT_SOURCE_DIR}/tests/gui/gui-session $<TARGET_FILE:bench_gtk_shell> --benchmark_min_time=0)
  set_tests_properties(bench_gtk_shell PROPERTIES LABELS "bench;gui" TIMEOUT 600 RESOURCE_LOCK gui_display
    FAIL_REGULAR_EXPRESSION "ERROR OCCURRED"
    ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/gui/lsan-toolkit.supp;TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/gui/tsan-toolkit.supp:halt_on_error=1")
endif()
