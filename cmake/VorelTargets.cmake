# Helpers shared by the subsystem folders.

# vorel_library(<name> <folder>...): a static library of every .cpp in the folders.
function(vorel_library name)
  set(sources)
  foreach(dir IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# vorel_tests(<folder> LIBS <libs>...): one test program per tests/*.cpp in the folder.
function(vorel_tests dir)
  if(NOT VOREL_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  foreach(src IN LISTS found)
    get_filename_component(stem ${src} NAME_WE)
    set(target ${PROJECT_NAME}_${stem})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${T_LIBS} test_support GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 300)
  endforeach()
endfunction()
