# The viewer form as a widget, without the host (offscreen).
add_executable(test_viewer ${CMAKE_CURRENT_LIST_DIR}/test_viewer.cpp ${CMAKE_CURRENT_LIST_DIR}/test_presentation.cpp)
target_link_libraries(test_viewer PRIVATE pixmere_shell Qt5::Widgets GTest::gtest)
# Some cases use the codec corpus (layered PSD files).
target_compile_definitions(test_viewer PRIVATE PIXMERE_CODEC_FIXTURES_DIR="${CMAKE_BINARY_DIR}/tests/imagekit/fixtures"
  PIXMERE_PDF_ADDON="$<TARGET_FILE:pixmere-pdf>")
# Its own folder: the settings file is written beside the program.
set_target_properties(test_viewer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/viewer-bin)
gtest_discover_tests(test_viewer PROPERTIES LABELS viewer ENVIRONMENT "${PIXMERE_TEST_ENV}"
  RUN_SERIAL TRUE FIXTURES_REQUIRED codec_fixtures DISCOVERY_TIMEOUT 60)
