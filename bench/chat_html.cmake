# The chat page builder: a 1,000-message page and a 100,000-message export.
zz_add_bench(chat_html_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/chat_html_bench.cpp DEPS desktop_viewhelpers)
target_compile_definitions(chat_html_bench PRIVATE ZZ_RESOURCES_DIR_DEFAULT="${CMAKE_SOURCE_DIR}/Resources")
