# These tests drive the seeding mapper itself.
target_link_libraries(${test_target} PRIVATE MapCppTrackerPRSeedMapper)
