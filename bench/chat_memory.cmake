# Open chats in real web views (offscreen): the resident memory of the client
# and its web-engine processes with 1 and with 10 chats, and the time until the
# tenth chat's page shows.
find_package(Qt6 6.4 REQUIRED COMPONENTS WebEngineWidgets)
zz_add_bench(chat_memory_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/chat_memory_bench.cpp DEPS desktop_chatmessages)
target_compile_definitions(chat_memory_bench PRIVATE ZZ_RESOURCES_DIR_DEFAULT="${CMAKE_SOURCE_DIR}/Resources")
