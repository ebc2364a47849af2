# One contact's full chat archive: 100,000 messages appended, then read back.
zz_add_bench(account_archive_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/account_archive_bench.cpp DEPS corelogic)
target_compile_definitions(account_archive_bench PRIVATE ZZ_RESOURCES_DIR_DEFAULT="${CMAKE_SOURCE_DIR}/Resources")
