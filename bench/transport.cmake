# Call transport: packets per second and one-way latency through two facades on loopback.
zz_add_bench(transport_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/transport_bench.cpp DEPS transport_pair_run)
