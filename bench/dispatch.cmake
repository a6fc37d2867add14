scrivlane_bench(dispatch SOURCES dispatch.cpp LINKS scrivlane_app)
