# The pending-inject ledger beside 10,000 young lines: one sweeper cycle that captures nothing,
# the read alone, and the claim's append against a bare write and flush of the same file.
scrivlane_bench(bridge_ledger SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bridge_ledger.cpp
                LINKS scrivlane_bridge scrivlane_platform_testing)
