# Incoming messages of an own-protocol account: socket to history, archive and receipt.
zz_add_bench(qeb_incoming_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/qeb_incoming_bench.cpp DEPS corelogic Qt6::Network)
target_compile_definitions(qeb_incoming_bench PRIVATE ZZ_RESOURCES_DIR_DEFAULT="${CMAKE_SOURCE_DIR}/Resources")
