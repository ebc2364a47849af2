zz_add_bench(imclient_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/imclient_bench.cpp
  DEPS zz_bench_connection_support imclient)
