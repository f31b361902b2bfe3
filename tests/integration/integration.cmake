# pixmere-lister driving the built plug-in, end to end.
add_test(NAME lister_end_to_end
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/lister_test.sh $<TARGET_FILE:pixmere-lister> $<TARGET_FILE:Pixmere>
          ${CMAKE_BINARY_DIR}/integration-lister)
set_tests_properties(lister_end_to_end PROPERTIES LABELS "integration" TIMEOUT 300)

option(PIXMERE_DOUBLECMD_TEST "Run the Double Commander integration test" ON)
if(PIXMERE_DOUBLECMD_TEST AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/doublecmd/run-doublecmd-test.sh)
  add_test(NAME doublecmd_end_to_end
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/doublecmd/run-with-plugin.sh $<TARGET_FILE:pixmere-lister> $<TARGET_FILE:Pixmere>
            ${CMAKE_BINARY_DIR}/integration-doublecmd)
  set_tests_properties(doublecmd_end_to_end PROPERTIES LABELS "integration" TIMEOUT 300 RUN_SERIAL TRUE)
endif()

add_test(NAME register_doublecmd
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/register_test.sh $<TARGET_FILE:pixmere-lister> $<TARGET_FILE:Pixmere>
          ${CMAKE_BINARY_DIR}/integration-register)
set_tests_properties(register_doublecmd PROPERTIES LABELS "integration" TIMEOUT 120)
