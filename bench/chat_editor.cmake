# Smile tracking of the chat editor: edits at the front of a long text with many smiles.
zz_add_bench(chat_editor_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/chat_editor_bench.cpp DEPS desktop_chatdialog)
target_compile_definitions(chat_editor_bench PRIVATE ZZ_RESOURCES_DIR_DEFAULT="${CMAKE_SOURCE_DIR}/Resources")
