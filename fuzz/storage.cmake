# Bytes from files and the server for the account's storage: offline-message
# MIME text, the chat archive, keyed archives, a chat message's packed rich
# text and string tables.
zz_add_fuzz(offline_mime_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/offline_mime.cpp DEPS corelogic)
zz_add_fuzz(chat_archive_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/chat_archive.cpp DEPS corelogic)
zz_add_fuzz(keyed_archive_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/keyed_archive.cpp DEPS platform)
zz_add_fuzz(chat_rich_text_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/chat_rich_text.cpp DEPS datamodel)
zz_add_fuzz(string_table_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/string_table.cpp DEPS platform)
