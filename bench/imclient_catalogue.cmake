zz_add_bench(imclient_catalogue_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/imclient_catalogue_bench.cpp ${CMAKE_SOURCE_DIR}/tests/ImClient/ConnectionTestSupport.cpp
  DEPS imclient)
