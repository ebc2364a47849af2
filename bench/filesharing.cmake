# A file sent through the file host peer: throughput and the peak memory beyond the start.
zz_add_bench(filesharing_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/filesharing_bench.cpp DEPS desktop_filesharing)
target_compile_definitions(filesharing_bench PRIVATE ZZ_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                           ZZ_RESOURCES_DIR_DEFAULT="${CMAKE_SOURCE_DIR}/Resources")
