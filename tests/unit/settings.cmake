add_executable(test_settings ${CMAKE_CURRENT_LIST_DIR}/test_settings.cpp)
target_link_libraries(test_settings PRIVATE pixmere_settings GTest::gtest_main)
gtest_discover_tests(test_settings PROPERTIES ENVIRONMENT "${PIXMERE_TEST_ENV}")
