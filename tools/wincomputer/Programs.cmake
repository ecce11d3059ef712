# The control program on the simulated computer: its executable and data installed into the
# program folder, started by file name and ended as a session ends it.
add_library(hx_win_computer_programs STATIC ${CMAKE_CURRENT_LIST_DIR}/WinProgram.cpp)
target_compile_options(hx_win_computer_programs PRIVATE ${HX_WARNINGS})
target_include_directories(hx_win_computer_programs PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(hx_win_computer_programs PUBLIC hx_win32)
add_dependencies(hx_win_computer_programs hx_control_program control-program-data)
target_compile_definitions(hx_win_computer_programs PRIVATE
                           HX_CONTROL_PROGRAM_IMAGE="$<TARGET_FILE:hx_control_program>"
                           HX_CONTROL_PROGRAM_DATA="${CMAKE_CURRENT_BINARY_DIR}/control-program")
if(HX_TESTS)
  # Started by its file name, its main window found (its picture: control-program-image.png),
  # ended with the session.
  add_executable(hx_win_computer_tests ${CMAKE_CURRENT_LIST_DIR}/tests/ControlProgramTest.cpp)
  hx_test_options(hx_win_computer_tests)
  target_link_libraries(hx_win_computer_tests PRIVATE hx_win_computer_programs hx_win_computer
                        GTest::gtest GTest::gtest_main)
  hx_use_vendor_modules(hx_win_computer_tests)
  add_test(NAME hx_win_computer COMMAND hx_win_computer_tests --gtest_brief=1)
endif()
