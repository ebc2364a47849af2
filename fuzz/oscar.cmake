# The second service's codec with the web login's replies, and its
# connection's SNAC readers (the first input byte picks the reader).
zz_add_fuzz(oscar_codec_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/oscar_codec.cpp DEPS oscarconnection)
zz_add_fuzz(oscar_readers_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/oscar_readers.cpp DEPS oscarconnection)
# The sign-on: the login server's reply read and judged, and the BOS
# server's setup SNACs handled by a connection without a socket.
zz_add_fuzz(oscar_signon_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/oscar_signon.cpp DEPS oscarconnection)
