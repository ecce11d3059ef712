# Product libraries and tools build as unity sources (HX_UNITY): a batch of files compiled as
# one, which saves the headers and inline code each file would otherwise compile again. Names at
# file scope (anonymous namespaces, statics) must therefore be unique within a library or tool.
# Benchmarks stay one object per file.
function(hx_unity target)
  if(HX_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                          UNITY_BUILD_BATCH_SIZE ${HX_UNITY_BATCH})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # In a batch every source is an included file to GCC, which then warns of a header's
      # template holding a type of a source's anonymous namespace (as for the tests below).
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
    # Instruction-set kernels (...Sse2.cpp, ...Avx2.cpp, ...Avx512.cpp) stay on their own: each is compiled
    # for its own target and defines the same kernel names as its siblings.
    get_target_property(srcs ${target} SOURCES)
    foreach(src IN LISTS srcs)
      if(src MATCHES "(Sse2|Avx2|Avx512)\\.cpp$")
        set_source_files_properties(${src} TARGET_DIRECTORY ${target}
                                    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endif()
endfunction()

# Test programs: warnings as errors, the test code's own flags (HX_TEST_FLAGS: the sanitizer
# build compiles the tests' own code at -O0, the libraries they call keep the build's level),
# and the shared precompiled header.
function(hx_test_options target)
  target_compile_options(${target} PRIVATE ${HX_WARNINGS} ${HX_TEST_FLAGS})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12)
    # Optimised, g++ 12 reports out-of-bounds, overlapping and over-long copies inside its own
    # library's inlined string moves and concatenations (a string built from a literal and
    # pushed into a vector, a literal added to a number's text), which cannot happen; the tests
    # build such strings everywhere.
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow
                           -Wno-stringop-overread -Wno-restrict)
  endif()
  hx_test_pch(${target})
  # At the end of the folder's list, when every source of the program is known.
  # (A deferred call's arguments are expanded when it runs: the name is written in now.)
  cmake_language(EVAL CODE "cmake_language(DEFER CALL hx_test_unity [[${target}]])")
endfunction()

# Test programs build as unity sources too (HX_TEST_UNITY): the test files of one program compile
# in batches, sharing the headers, GoogleTest's templates and the inline code they instantiate,
# which the sanitizer build otherwise compiles once per file. Only the program's own files under
# a tests/ folder join a batch (the verifier's main and generated resource tables stay on their
# own), and a test file whose file-scope names clash with a sibling's opts out with a line
# "// Compiled on its own: ..." saying why. Fixtures in anonymous namespaces are fine: in a batch
# GCC would warn that the test classes derived from them use the anonymous namespace.
function(hx_test_unity target)
  if(NOT HX_TEST_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                        UNITY_BUILD_BATCH_SIZE ${HX_TEST_UNITY_BATCH})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  get_target_property(srcs ${target} SOURCES)
  get_target_property(srcdir ${target} SOURCE_DIR)
  foreach(src IN LISTS srcs)
    if(IS_ABSOLUTE ${src})
      set(path ${src})
    else()
      set(path ${srcdir}/${src})
    endif()
    set(own OFF)
    if(NOT path MATCHES "/tests/" OR NOT EXISTS ${path})
      set(own ON)
    else()
      file(STRINGS ${path} marker REGEX "^// Compiled on its own" LIMIT_COUNT 1)
      if(marker)
        set(own ON)
      endif()
    endif()
    if(own)
      set_source_files_properties(${src} TARGET_DIRECTORY ${target}
                                  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# Test programs share one precompiled header for GoogleTest and GoogleMock (HX_TEST_PCH); the
# first test program's is reused by the others, which compile with the same flags.
function(hx_test_pch target)
  if(NOT HX_TEST_PCH)
    return()
  endif()
  get_property(first GLOBAL PROPERTY HX_TEST_PCH_FIRST)
  if(first)
    target_precompile_headers(${target} REUSE_FROM ${first})
  else()
    target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
    set_property(GLOBAL PROPERTY HX_TEST_PCH_FIRST ${target})
  endif()
endfunction()

# hx_module(<target> [NO_UNITY] [SHARED [STATIC_TWIN]] [DEPS <targets...>] [TEST_DEPS <targets...>] [SOURCES <files...>] [NO_GLOB])
#
# One library target per folder: every .cpp directly in the folder (not in subfolders), plus
# SOURCES. Its tests are every .cpp in tests/, built into one GoogleTest program <target>_tests
# and registered with CTest (VERIFIER_MAIN: under the kernel stand-in's verifier). SHARED makes a
# shared library: the stand-in's libraries that keep per-process state are loaded once even
# when a program and the plug-in or driver module it loads both link them. STATIC_TWIN keeps
# the same objects in an archive too (<target>_archive): <target> then names the shared library
# (<target>_shared) for every consumer but a program linked whole (HX_STATIC_PROGRAM), which
# takes the archive. Includes are written from the repository root
# ("driver/core/kernel/KernelList.h"); platform folders also export their include/ folder so that
# system code includes the platform's own header names (<wdm.h>, <ipp.h>).
function(hx_module target)
  cmake_parse_arguments(A "NO_GLOB;VERIFIER_MAIN;NO_UNITY;SHARED;STATIC_TWIN" "" "DEPS;TEST_DEPS;SOURCES;PRIVATE_DEPS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  set(srcs ${A_SOURCES})
  if(NOT A_NO_GLOB)
    file(GLOB globbed CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
    list(APPEND srcs ${globbed})
  endif()
  set(libs ${target})
  if(A_STATIC_TWIN AND A_SHARED AND srcs)
    set(libs ${target}_shared ${target}_archive)
  endif()
  foreach(lib IN LISTS libs)
    if(srcs)
      if(lib STREQUAL "${target}_archive")
        add_library(${lib} STATIC $<TARGET_OBJECTS:${target}_shared>)
      elseif(A_SHARED)
        add_library(${lib} SHARED ${srcs})
      else()
        add_library(${lib} STATIC ${srcs})
      endif()
      set(scope PUBLIC)
      if(NOT lib STREQUAL "${target}_archive")
        target_compile_options(${lib} PRIVATE ${HX_WARNINGS})
        if(NOT A_NO_UNITY)
          hx_unity(${lib})
        endif()
      endif()
    else()
      add_library(${lib} INTERFACE)
      set(scope INTERFACE)
    endif()
    target_include_directories(${lib} ${scope} ${PROJECT_SOURCE_DIR})
    if(EXISTS ${dir}/include)
      target_include_directories(${lib} ${scope} ${dir}/include)
    endif()
    if(A_DEPS)
      target_link_libraries(${lib} ${scope} ${A_DEPS})
    endif()
    if(A_PRIVATE_DEPS AND srcs)
      target_link_libraries(${lib} PRIVATE ${A_PRIVATE_DEPS})
    endif()
  endforeach()
  if(NOT libs STREQUAL target)
    set_target_properties(${target}_shared ${target}_archive PROPERTIES OUTPUT_NAME ${target})
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE
      "$<IF:$<BOOL:$<TARGET_PROPERTY:HX_STATIC_PROGRAM>>,${target}_archive,${target}_shared>")
  endif()

  if(HX_UNIT_TESTS AND EXISTS ${dir}/tests)
    file(GLOB tsrcs CONFIGURE_DEPENDS ${dir}/tests/*.cpp)
    if(tsrcs)
      add_executable(${target}_tests ${tsrcs})
      hx_test_options(${target}_tests)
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

# hx_tool(<target> SOURCES <files...> DEPS <targets...>): a host program under tools/, a unity
# build like the libraries (the simulated computer's sources are compiled once for each driver
# build).
function(hx_tool target)
  cmake_parse_arguments(A "" "" "DEPS;SOURCES" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  target_compile_options(${target} PRIVATE ${HX_WARNINGS})
  hx_unity(${target})
  target_link_libraries(${target} PRIVATE ${A_DEPS})
endfunction()

# hx_rc(<target> <script> (MODULE | IMAGE <file name>) [DEPENDS <files...>]): compiles a resource
# script with tools/rc-lite into a source of <target>. MODULE: a shared module exports the table;
# IMAGE: the program image of that file name ("App.exe") carries it. DEPENDS names the files
# the script includes or reads (icons, cursors, headers), so that a change rebuilds it.
# <target> is the module or program itself: a static library's table that nothing references
# would be left out of the link.
function(hx_rc target script)
  cmake_parse_arguments(A "MODULE" "IMAGE" "DEPENDS" ${ARGN})
  get_filename_component(abs ${script} ABSOLUTE)
  get_filename_component(stem ${script} NAME_WE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_${stem}_rc.cpp)
  if(A_MODULE)
    set(kind --module)
  else()
    set(kind --image ${A_IMAGE})
  endif()
  set(deps)
  foreach(dep IN LISTS A_DEPENDS)
    get_filename_component(d ${dep} ABSOLUTE)
    list(APPEND deps ${d})
  endforeach()
  add_custom_command(OUTPUT ${out}
                     COMMAND rc-lite ${abs} -o ${out} ${kind}
                     DEPENDS rc-lite ${abs} ${deps}
                     COMMENT "Compiling the resources of ${stem}.rc")
  target_sources(${target} PRIVATE ${out})
endfunction()

# hx_win8_library(<target> SOURCES <files...> DEPS <targets...>): a folder's sources compiled a
# second time for the Windows 8 build of the driver (compile definition HX_WIN8), as a static
# library of its own. hx_module makes one target per folder, so the folders that the two builds
# share write this second target out beside their own.
function(hx_win8_library target)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${target} STATIC ${A_SOURCES})
  target_compile_definitions(${target} PUBLIC HX_WIN8)
  target_compile_options(${target} PRIVATE ${HX_WARNINGS})
  hx_unity(${target})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${A_DEPS})
endfunction()

# hx_win8_tests(<name> SOURCES <files...> DEPS <targets...>): the test program <name>_tests of a
# Windows 8 library, under the kernel stand-in's verifier, registered with CTest as <name>.
function(hx_win8_tests name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT HX_UNIT_TESTS)
    return()
  endif()
  add_executable(${name}_tests ${A_SOURCES} ${PROJECT_SOURCE_DIR}/platform/wdk/testmain/VerifierMain.cpp)
  hx_test_options(${name}_tests)
  target_link_libraries(${name}_tests PRIVATE ${A_DEPS} hx_wdk GTest::gmock GTest::gtest)
  add_test(NAME ${name} COMMAND ${name}_tests --gtest_brief=1
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "HX_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
