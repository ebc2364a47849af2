# Compiler launcher, warnings and sanitizers shared by every target.
# A launcher given on the command line (e.g. a timing wrapper) wins over ccache.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

add_compile_options(-Wall -Wextra -Wno-unused-parameter)
# Lock rules written as annotations (GUARDED_BY and the rest) are checked
# where the compiler can: a broken one fails the clang build.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_options(-Wthread-safety -Werror=thread-safety)
endif()

# lld links the many test programs several times faster than the default linker.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld ZZ_HAVE_LLD)
if(ZZ_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

if(ZZ_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Thread-affinity checks: on in Debug and sanitizer builds, where a wrong
# thread should stop a test at once rather than race quietly.
if(ZZ_SANITIZE OR CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(zz_thread_checks_default ON)
else()
  set(zz_thread_checks_default OFF)
endif()
option(ZZ_THREAD_CHECKS "Check the thread of objects bound to one" ${zz_thread_checks_default})
if(ZZ_THREAD_CHECKS)
  add_compile_definitions(ZZ_THREAD_CHECKS)
endif()

# Tests and tools find the resources of the source tree through this variable.
set(ZZ_RESOURCES_DIR ${CMAKE_SOURCE_DIR}/Resources)

if(ZZ_BUILD_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
