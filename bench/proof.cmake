scrivlane_bench(proof SOURCES proof.cpp LINKS scrivlane_app)
