# The archive viewer over 100,000 messages: the first page shown, and a search
# that walks to the oldest message and places the window there.
find_package(Qt6 6.4 REQUIRED COMPONENTS WebEngineWidgets)
zz_add_bench(chat_archive_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/chat_archive_bench.cpp DEPS desktop_chatarchive)
target_compile_definitions(chat_archive_bench PRIVATE ZZ_RESOURCES_DIR_DEFAULT="${CMAKE_SOURCE_DIR}/Resources")
