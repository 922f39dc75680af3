# kivo_add_test(<Module> SOURCES <files...> LIBRARIES <targets...> [GUI])
# One GoogleTest binary per module, registered with CTest under the module's name.
function(kivo_add_test module)
  cmake_parse_arguments(ARG "GUI" "" "SOURCES;LIBRARIES" ${ARGN})
  set(target tests_${module})
  add_executable(${target} ${ARG_SOURCES})
  if(ARG_GUI)
    target_link_libraries(${target} PRIVATE KivoTestMainGui)
  else()
    target_link_libraries(${target} PRIVATE KivoTestMainCore)
  endif()
  target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES} KivoTestSupport GTest::gtest GTest::gmock)
  add_test(NAME ${module} COMMAND ${target})
  set_tests_properties(${module} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=0:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1"
    TIMEOUT 1200)
endfunction()
