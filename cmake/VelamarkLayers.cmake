# One static library per layer. Sources are picked up from the layer's folder, so adding a file
# needs no edit here; a layer without sources yet is an interface library.
function(velamark_layer name)
  cmake_parse_arguments(L "" "DIR" "DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT L_DIR)
    set(L_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${L_DIR}/*.cpp)
  set(target velamark_${name})
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${L_DEPS} PRIVATE ${L_PRIVATE_DEPS})
    target_compile_options(${target} PRIVATE ${VELAMARK_WARNINGS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${L_DEPS})
  endif()
endfunction()

# A GoogleTest executable from every *_test.cpp in the calling folder, registered with CTest
# under LABEL with a time-out for each test. PROPERTIES adds CTest properties to every test
# (RESOURCE_LOCK for tests that share something of the session, such as the clipboard).
function(velamark_tests name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "LIBS;PROPERTIES" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 60)
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  set(target ${T_LABEL}_${name}_tests)
  add_executable(${target} ${srcs})
  target_link_libraries(${target} PRIVATE ${T_LIBS} velamark_test_support GTest::gmock_main)
  target_compile_options(${target} PRIVATE ${VELAMARK_WARNINGS})
  gtest_discover_tests(${target}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} ${T_PROPERTIES})
endfunction()
