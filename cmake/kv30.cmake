# Build conventions shared by every folder: warnings, sanitizers, and the
# helpers that declare tests, fuzz targets and benchmarks the same way.

add_compile_options(-Wall -Wextra -Wpedantic -Werror)

# The packaged programs get Debian's hardening: fortified libc calls (which
# need the optimiser, and stand in the sanitizers' way) and a read-only GOT.
if(NOT KV30_SANITIZE AND NOT KV30_FUZZ)
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE> $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  add_link_options(LINKER:-z,relro,-z,now)
endif()

if(KV30_SANITIZE)
  add_compile_options(-fsanitize=${KV30_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${KV30_SANITIZE})
endif()
if(KV30_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "KV30_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

find_package(Threads REQUIRED)

# Adds every child folder of dir that holds a CMakeLists.txt, in name order.
function(kv30_add_children dir)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/${dir} ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child ${children})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${dir}/${child})
    endif()
  endforeach()
endfunction()

# Whether a test program can take an IPC namespace of its own: as root, or
# in a user namespace of its own (which ThreadSanitizer's threads forbid).
function(kv30_check_own_ipc out)
  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(uid STREQUAL "0")
    execute_process(COMMAND unshare --ipc true RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
  elseif(KV30_SANITIZE MATCHES "thread")
    set(failed 1)
  else()
    execute_process(COMMAND unshare --user --map-current-user --ipc true RESULT_VARIABLE failed
      OUTPUT_QUIET ERROR_QUIET)
  endif()
  if(failed)
    message(STATUS "No IPC namespace for tests here: the tests that raise the presence flag take the presence_shm lock")
    set(${out} OFF PARENT_SCOPE)
  else()
    set(${out} ON PARENT_SCOPE)
  endif()
endfunction()
kv30_check_own_ipc(KV30_OWN_IPC)

# kv30_test(name SOURCES a.cpp ... LIBS lib ... [TIMEOUT s] [OWN_IPC] [PROPERTIES ...])
# One GoogleTest program; every TEST becomes its own CTest case with a bound.
# OWN_IPC: the program raises the presence flag or starts an updater, so it
# runs in an IPC namespace of its own (or under a lock where none is had).
function(kv30_test name)
  cmake_parse_arguments(T "OWN_IPC" "TIMEOUT" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  find_package(GTest REQUIRED)
  include(GoogleTest)
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  if(T_OWN_IPC)
    target_link_libraries(${name} PRIVATE own_ipc_namespace)
    if(NOT KV30_OWN_IPC)
      list(APPEND T_PROPERTIES RESOURCE_LOCK presence_shm)
    endif()
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} ${T_PROPERTIES})
endfunction()

# kv30_fuzz(name SOURCE f.cpp LIBS lib ...): a libFuzzer target whose seed
# corpus lives in corpus/<name>/ beside the source.
function(kv30_fuzz name)
  cmake_parse_arguments(F "" "SOURCE" "LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCE})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY KV30_FUZZ_TARGETS
    "${name} $<TARGET_FILE:${name}> ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name}")
endfunction()

# Lists every fuzz target for scripts/fuzz-smoke.sh: name, binary, corpus.
function(kv30_write_fuzz_manifest)
  get_property(targets GLOBAL PROPERTY KV30_FUZZ_TARGETS)
  string(REPLACE ";" "\n" lines "${targets}")
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz-targets.txt CONTENT "${lines}\n")
endfunction()

# kv30_bench(name SOURCES a.cpp ... LIBS lib ...): a Google Benchmark program.
function(kv30_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# kv30_app_bundle(target [DIR dir] [RESOURCES file ...]): lays a program out
# as an application bundle, <dir>/<target>.app/Contents/MacOS/<target> (dir
# defaults to the top of the build), with the files copied into
# Contents/Resources, which is where the main bundle looks for resources.
# The copies are a target of the program's own that the program depends on,
# so the program may be defined in another folder than the bundle.
function(kv30_app_bundle target)
  cmake_parse_arguments(A "" "DIR" "RESOURCES" ${ARGN})
  if(NOT A_DIR)
    set(A_DIR ${CMAKE_BINARY_DIR})
  endif()
  set(app ${A_DIR}/${target}.app)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${app}/Contents/MacOS)
  set(copied)
  foreach(resource ${A_RESOURCES})
    get_filename_component(leaf ${resource} NAME)
    add_custom_command(OUTPUT ${app}/Contents/Resources/${leaf}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${app}/Contents/Resources
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${resource} ${app}/Contents/Resources/${leaf}
      DEPENDS ${resource})
    list(APPEND copied ${app}/Contents/Resources/${leaf})
  endforeach()
  if(copied)
    add_custom_target(${target}-resources ALL DEPENDS ${copied})
    add_dependencies(${target} ${target}-resources)
  endif()
endfunction()
