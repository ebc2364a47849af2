# The server's contact list from the socket's bytes to the account's list,
# plain against the worst mask shapes of 60 KB to 1 MB.
zz_add_bench(contactlist_client_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/contactlist_client_bench.cpp
  DEPS zz_bench_connection_support corelogic Qt6::Network)
target_compile_definitions(contactlist_client_bench PRIVATE ZZ_RESOURCES_DIR_DEFAULT="${CMAKE_SOURCE_DIR}/Resources")
