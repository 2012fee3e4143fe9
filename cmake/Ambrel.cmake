# Shared helpers: warnings, sanitizers, libraries and tests.

add_library(ambrel_options INTERFACE)
if(MSVC)
  target_compile_options(ambrel_options INTERFACE /W4 /permissive- /utf-8 /Zc:__cplusplus)
  target_compile_definitions(ambrel_options INTERFACE NOMINMAX WIN32_LEAN_AND_MEAN _CRT_SECURE_NO_WARNINGS)
  if(AMBREL_WERROR)
    target_compile_options(ambrel_options INTERFACE /WX)
  endif()
else()
  target_compile_options(ambrel_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                         -Wold-style-cast -Wcast-align -Woverloaded-virtual)
  if(AMBREL_WERROR)
    target_compile_options(ambrel_options INTERFACE -Werror)
  endif()
endif()
if(AMBREL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
find_package(Threads REQUIRED)

# ambrel_add_folders(DIR ONLY_VAR): each folder of DIR that has a CMakeLists.txt, in name order; when
# the list named ONLY_VAR is set, only the folders it names.
function(ambrel_add_folders dir only_var)
  file(GLOB _dirs LIST_DIRECTORIES true ${dir}/*)
  foreach(_dir IN LISTS _dirs)
    get_filename_component(_name ${_dir} NAME)
    if(${only_var} AND NOT _name IN_LIST ${only_var})
      continue()
    endif()
    if(EXISTS ${_dir}/CMakeLists.txt)
      add_subdirectory(${_dir})
    endif()
  endforeach()
endfunction()

# ambrel_library(NAME SOURCES... [DEPS libs...] [PUBLIC_DEPS libs...])
# The library of one src/ folder; its headers are reached as "folder/file.h".
function(ambrel_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ambrel_options ${A_DEPS} PUBLIC Threads::Threads ${A_PUBLIC_DEPS})
endfunction()

# ambrel_test(NAME LABEL unit|integration|e2e SOURCES... DEPS libs... [ENV k=v...] [TIMEOUT s])
# The command line of an end-to-end test: COMMAND... run on a desktop with nothing left of the
# tests before it.
function(ambrel_e2e_command out)
  set(${out} bash ${CMAKE_SOURCE_DIR}/tests/support/fresh-desktop ${ARGN} PARENT_SCOPE)
endfunction()

function(ambrel_test name)
  cmake_parse_arguments(A "" "LABEL;TIMEOUT" "SOURCES;DEPS;ENV" ${ARGN})
  if(NOT A_LABEL)
    set(A_LABEL unit)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ambrel_options ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(AMBREL_PLATFORM STREQUAL "win32" AND CMAKE_CROSSCOMPILING)
    list(APPEND A_LABEL wine)  # run under Wine
    list(REMOVE_DUPLICATES A_LABEL)
  endif()
  if("e2e" IN_LIST A_LABEL AND NOT CMAKE_CROSSCOMPILING)
    # End-to-end tests share one desktop: each runs alone, on a desktop cleared of what the tests
    # before it left behind.
    ambrel_e2e_command(_cmd $<TARGET_FILE:${name}> --gtest_color=no)
    add_test(NAME ${name} COMMAND ${_cmd})
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  else()
    add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${A_LABEL}" TIMEOUT ${A_TIMEOUT}
                       ENVIRONMENT "AMBREL_SOURCE_DIR=${CMAKE_SOURCE_DIR};${A_ENV}")
endfunction()
