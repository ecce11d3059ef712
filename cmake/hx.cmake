# hx_module(<target> [DEPS <targets...>] [TEST_DEPS <targets...>] [SOURCES <files...>] [NO_GLOB])
#
# One library target per folder: every .cpp directly in the folder (not in subfolders), plus
# SOURCES. Its tests are every .cpp in tests/, built into one GoogleTest program <target>_tests
# and registered with CTest (VERIFIER_MAIN: under the kernel stand-in's verifier). Includes are written from the repository root
# ("driver/core/KernelList.h"); platform folders also export their include/ folder so that
# system code includes the platform's own header names (<wdm.h>, <ipp.h>).
function(hx_module target)
  cmake_parse_arguments(A "NO_GLOB;VERIFIER_MAIN" "" "DEPS;TEST_DEPS;SOURCES;PRIVATE_DEPS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  set(srcs ${A_SOURCES})
  if(NOT A_NO_GLOB)
    file(GLOB globbed CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
    list(APPEND srcs ${globbed})
  endif()
  if(srcs)
    add_library(${target} STATIC ${srcs})
    set(scope PUBLIC)
    target_compile_options(${target} PRIVATE ${HX_WARNINGS})
  else()
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${target} ${scope} ${PROJECT_SOURCE_DIR})
  if(EXISTS ${dir}/include)
    target_include_directories(${target} ${scope} ${dir}/include)
  endif()
  if(A_DEPS)
    target_link_libraries(${target} ${scope} ${A_DEPS})
  endif()
  if(A_PRIVATE_DEPS AND srcs)
    target_link_libraries(${target} PRIVATE ${A_PRIVATE_DEPS})
  endif()

  if(HX_TESTS AND EXISTS ${dir}/tests)
    file(GLOB tsrcs CONFIGURE_DEPENDS ${dir}/tests/*.cpp)
    if(tsrcs)
      add_executable(${target}_tests ${tsrcs})
      target_compile_options(${target}_tests PRIVATE ${HX_WARNINGS})
      target_link_libraries(${target}_tests PRIVATE ${target} ${A_TEST_DEPS} GTest::gmock GTest::gtest)
      # Driver tests run under the kernel stand-in's verifier: its main fails any test that
      # leaks pool, leaves a raised IRQL or trips a check. Other tests use gtest's main.
      if(A_VERIFIER_MAIN)
        target_sources(${target}_tests PRIVATE ${PROJECT_SOURCE_DIR}/platform/wdk/testmain/VerifierMain.cpp)
        target_link_libraries(${target}_tests PRIVATE hx_wdk)
      else()
        target_link_libraries(${target}_tests PRIVATE GTest::gtest_main)
      endif()
      add_test(NAME ${target} COMMAND ${target}_tests --gtest_brief=1
               WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
      set_tests_properties(${target} PROPERTIES ENVIRONMENT "HX_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
    endif()
  endif()
endfunction()

# hx_tool(<target> SOURCES <files...> DEPS <targets...>): a host program under tools/.
function(hx_tool target)
  cmake_parse_arguments(A "" "" "DEPS;SOURCES" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  target_compile_options(${target} PRIVATE ${HX_WARNINGS})
  target_link_libraries(${target} PRIVATE ${A_DEPS})
endfunction()
