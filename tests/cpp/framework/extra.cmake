# The test executable exports its symbols, so that stack traces captured in it
# can name its own functions.
set_target_properties(${test_target} PROPERTIES ENABLE_EXPORTS ON)
