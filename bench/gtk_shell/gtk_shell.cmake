# The GTK shell's channel on a display: built like every benchmark, but its test runs inside a gui
# session (its own X server, bus and HOME), one at a time with the gui tests.
if(TARGET scrivlane_platform_gtk)
  pkg_check_modules(SCRIVLANE_BENCH_BROTLI_ENC REQUIRED IMPORTED_TARGET libbrotlienc)
  add_executable(bench_gtk_shell ${CMAKE_CURRENT_LIST_DIR}/gtk_shell_bench.cpp)
  target_link_libraries(bench_gtk_shell PRIVATE scrivlane_app scrivlane_platform_gtk PkgConfig::SCRIVLANE_BENCH_BROTLI_ENC
                        benchmark::benchmark)
  add_test(NAME bench_gtk_shell
           COMMAND ${PROJECT_SOURCE_DIR}/tests/gui/gui-session $<TARGET_FILE:bench_gtk_shell> --benchmark_min_time=0)
  set_tests_properties(bench_gtk_shell PROPERTIES LABELS "bench;gui" TIMEOUT 600 RESOURCE_LOCK gui_display
    FAIL_REGULAR_EXPRESSION "ERROR OCCURRED"
    ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/gui/lsan-toolkit.supp;TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/gui/tsan-toolkit.supp:halt_on_error=1")
endif()
