# Read by ctest after the unit tests are listed (unit_tests_TESTS, from gtest_discover_tests):
# the tests that hold the worker on the shared pause event run with no other test beside them.
foreach(test IN LISTS unit_tests_TESTS)
    if(test MATCHES "^RunControlTest\\.")
        set_tests_properties("${test}" PROPERTIES RUN_SERIAL TRUE)
    endif()
endforeach()
