# The server's contact list decoded by both readers: a full list of 10,000
# contacts, and plain lists against the worst mask shapes of 60 KB to 1 MB.
zz_add_bench(contactlist_decode_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/contactlist_decode_bench.cpp
  DEPS zz_bench_connection_support imclient)
