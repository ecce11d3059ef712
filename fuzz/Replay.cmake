# The fuzz targets whose input reaches TinyXML, replayed over their corpora under valgrind in the
# optimised tree: the library is built without the sanitizers, so only a checker of the whole
# process sees its reads.
find_program(HX_VALGRIND valgrind)
if(HX_TESTS AND HX_VALGRIND)
  set(HX_REPLAY_MAIN ${PROJECT_SOURCE_DIR}/fuzz/common/ReplayMain.cpp)
  foreach(spec "mac_hsx|hx_mac_settings hx_mac_common" "mac_interface|hx_mac_appkit")
    string(REPLACE "|" ";" parts "${spec}")
    list(GET parts 0 name)
    list(GET parts 1 deps)
    separate_arguments(deps)
    set(source ${PROJECT_SOURCE_DIR}/fuzz/${name})
    file(GLOB fuzzer_sources ${source}/*.cpp)
    add_executable(replay_${name} ${fuzzer_sources} ${HX_REPLAY_MAIN})
    target_compile_options(replay_${name} PRIVATE ${HX_WARNINGS})
    target_include_directories(replay_${name} PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(replay_${name} PRIVATE ${deps})
    add_test(NAME tinyxml_reads_${name}
             COMMAND ${HX_VALGRIND} -q --error-exitcode=99 --leak-check=no
                     $<TARGET_FILE:replay_${name}> ${source}/corpus)
  endforeach()
endif()
