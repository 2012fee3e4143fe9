# Shared helpers: warnings, sanitizers, libraries and tests.

add_library(ambrel_options INTERFACE)
target_compile_options(ambrel_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                       -Wold-style-cast -Wcast-align -Woverloaded-virtual)
if(AMBREL_WERROR)
  target_compile_options(ambrel_options INTERFACE -Werror)
endif()
if(AMBREL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
find_package(Threads REQUIRED)

# ambrel_library(NAME SOURCES... [DEPS libs...] [PUBLIC_DEPS libs...])
# The library of one src/ folder; its headers are reached as "folder/file.h".
function(ambrel_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ambrel_options ${A_DEPS} PUBLIC Threads::Threads ${A_PUBLIC_DEPS})
endfunction()

# ambrel_test(NAME LABEL unit|integration|e2e SOURCES... DEPS libs... [ENV k=v...] [TIMEOUT s])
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
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  set_tests_properties(${name} PROPERTIES LABELS ${A_LABEL} TIMEOUT ${A_TIMEOUT}
                       ENVIRONMENT "AMBREL_SOURCE_DIR=${CMAKE_SOURCE_DIR};${A_ENV}")
endfunction()
