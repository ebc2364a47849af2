zz_add_bench(imclient_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/imclient_bench.cpp ${CMAKE_SOURCE_DIR}/tests/ImClient/ConnectionTestSupport.cpp
  DEPS imclient)
