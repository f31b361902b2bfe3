# Pure logic of the plug-in shell.
add_executable(test_plugin_unit ${CMAKE_CURRENT_LIST_DIR}/test_plugin_unit.cpp)
target_link_libraries(test_plugin_unit PRIVATE pixmere_viewer GTest::gtest_main)
gtest_discover_tests(test_plugin_unit PROPERTIES LABELS unit ENVIRONMENT "${PIXMERE_TEST_ENV}")

# The built plug-in, loaded the way the host loads it.
add_executable(test_exports ${CMAKE_CURRENT_LIST_DIR}/test_exports.cpp)
target_include_directories(test_exports PRIVATE ${CMAKE_SOURCE_DIR}/src)
find_package(Qt5 REQUIRED COMPONENTS Test)
target_link_libraries(test_exports PRIVATE Qt5::Widgets Qt5::Test GTest::gtest ${CMAKE_DL_LIBS})
target_compile_definitions(test_exports PRIVATE PIXMERE_PLUGIN_PATH="$<TARGET_FILE:Pixmere>")
add_dependencies(test_exports Pixmere)
gtest_discover_tests(test_exports PROPERTIES LABELS plugin ENVIRONMENT "${PIXMERE_TEST_ENV}"
  DISCOVERY_TIMEOUT 60)

# Only the eight Lister exports leave the library.
add_test(NAME plugin_exports_only_lister_functions
  COMMAND ${CMAKE_COMMAND} -DPLUGIN=$<TARGET_FILE:Pixmere> -P ${CMAKE_CURRENT_LIST_DIR}/check_exports.cmake)

# The folder list and natural order.
add_executable(test_files_list ${CMAKE_CURRENT_LIST_DIR}/test_files_list.cpp)
target_link_libraries(test_files_list PRIVATE pixmere_viewer GTest::gtest_main)
gtest_discover_tests(test_files_list PROPERTIES LABELS unit)

add_executable(test_color_utils ${CMAKE_CURRENT_LIST_DIR}/test_color_utils.cpp)
target_link_libraries(test_color_utils PRIVATE pixmere_viewer GTest::gtest_main)
gtest_discover_tests(test_color_utils PROPERTIES LABELS unit)

add_executable(test_ui ${CMAKE_CURRENT_LIST_DIR}/test_ui.cpp)
target_link_libraries(test_ui PRIVATE pixmere_ui GTest::gtest)
gtest_discover_tests(test_ui PROPERTIES LABELS unit ENVIRONMENT "${PIXMERE_TEST_ENV}")
