# Resampling for the view: filter properties, crops against full renders,
# and ImageMagick as the reference for shrinking.
add_executable(test_resample ${CMAKE_CURRENT_LIST_DIR}/test_resample.cpp)
target_link_libraries(test_resample PRIVATE pixmere_imagekit GTest::gtest GTest::gtest_main)
gtest_discover_tests(test_resample
  TEST_PREFIX resample.
  PROPERTIES ENVIRONMENT "${PIXMERE_TEST_ENV}"
  DISCOVERY_TIMEOUT 60
)
