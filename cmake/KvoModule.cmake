# Helpers shared by every folder.
#
# kvo_tests(<name> SOURCES <files...> DEPS <libs...> [ENV <VAR=value>])
#   One GoogleTest executable registered with CTest.
function(kvo_tests name)
  if(NOT KVO_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;DEPS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  set(props "")
  if(T_ENV)
    # gtest_discover_tests flattens a list property into separate values, so a
    # second entry would silently be lost: refuse it instead.
    list(LENGTH T_ENV env_count)
    if(env_count GREATER 1)
      message(FATAL_ERROR "kvo_tests(${name}): at most one ENV entry (got ${T_ENV})")
    endif()
    set(props PROPERTIES ENVIRONMENT "${T_ENV}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 ${props})
endfunction()

# kvo_fuzz_target(<name> SOURCES <files...> DEPS <libs...>)
#   With KVO_FUZZ: a libFuzzer binary. Otherwise: the same entry point linked
#   with a driver that replays the folder's corpus/ once, registered with CTest.
function(kvo_fuzz_target name)
  cmake_parse_arguments(F "" "" "SOURCES;DEPS" ${ARGN})
  set(target fuzz_${name})
  if(KVO_FUZZ)
    add_executable(${target} ${F_SOURCES})
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  else()
    if(NOT KVO_TESTS)
      return()
    endif()
    add_executable(${target} ${F_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
    add_test(NAME fuzz_replay.${name}
             COMMAND ${target} ${CMAKE_CURRENT_SOURCE_DIR}/corpus)
  endif()
  target_link_libraries(${target} PRIVATE ${F_DEPS})
endfunction()

# kvo_bench(<name> SOURCES <files...> DEPS <libs...>)
function(kvo_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(bench_${name} ${B_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${B_DEPS} benchmark::benchmark Threads::Threads)
endfunction()

# kvo_mod_code_generation(<target>)
#   How the code the mod is made of (native/, and common/, which the runtime and
#   guardian also link) is compiled. Its definitions are final, as in the Windows
#   module it ships as, where nothing can replace a function another of its files
#   calls: so the compiler may inline and specialise them although -fPIC exports
#   them. With KVO_LTO it is also optimised across its files at link time. The
#   stand-ins under platform/ and the test hosts stay out: the framework and the
#   OS they stand for live in other modules, where no call of the mod can be
#   inlined into them.
function(kvo_mod_code_generation target)
  file(RELATIVE_PATH where ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT where MATCHES "^(common|native)(/|$)")
    return()
  endif()
  target_compile_options(${target} PRIVATE -fno-semantic-interposition)
  if(KVO_LTO)
    set_property(TARGET ${target} PROPERTY INTERPROCEDURAL_OPTIMIZATION ON)
  endif()
endfunction()

# kvo_folder_library(<name> [DEPS <libs...>] [TEST_DEPS <libs...>] [TEST_ENV <VAR=value>])
#   A static library from every .cpp of the calling folder except *_test.cpp and
#   main.cpp, and one test binary <name>_tests from the *_test.cpp files. Several
#   people can add files to such a folder without touching its CMakeLists.txt.
function(kvo_folder_library name)
  cmake_parse_arguments(L "" "" "DEPS;TEST_DEPS;TEST_ENV" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  if(tests)
    list(REMOVE_ITEM srcs ${tests})
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${L_DEPS})
  kvo_mod_code_generation(${name})
  if(tests)
    kvo_tests(${name}_tests SOURCES ${tests} DEPS ${name} ${L_TEST_DEPS} ENV ${L_TEST_ENV})
  endif()
endfunction()

# kvo_add_subfolders(): adds every subfolder of the calling folder that has a
# CMakeLists.txt (one folder per fuzz target, benchmark or test double).
function(kvo_add_subfolders)
  file(GLOB dirs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(dir IN LISTS dirs)
    if(IS_DIRECTORY ${dir} AND EXISTS ${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()
