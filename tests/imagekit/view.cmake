# The image view as an offscreen widget: fit and zoom arithmetic, scrolling,
# wheel, painted pixels, layers, selection, rulers, buttons and frame caching.
find_package(Qt5 5.15 REQUIRED COMPONENTS Test)
add_executable(test_view ${CMAKE_CURRENT_LIST_DIR}/test_view.cpp ${CMAKE_CURRENT_LIST_DIR}/test_view_geometry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_transitions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_view_motion.cpp)
target_link_libraries(test_view PRIVATE pixmere_imagekit Qt5::Widgets Qt5::Test GTest::gtest)
gtest_discover_tests(test_view
  TEST_PREFIX view.
  PROPERTIES LABELS view ENVIRONMENT "${PIXMERE_TEST_ENV}"
  DISCOVERY_TIMEOUT 60
)
