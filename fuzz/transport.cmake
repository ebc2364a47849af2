# STUN messages, and the transport's texts (candidate JSON, socket addresses,
# the params file, option words; the first input byte picks the reader).
zz_add_fuzz(stun_message_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/stun_message.cpp DEPS voip_transport)
zz_add_fuzz(transport_text_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/transport_text.cpp DEPS voip_transport)
# RTP dumps and the statistics stream (the first input byte picks the reader).
zz_add_fuzz(transport_files_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/transport_files.cpp DEPS voip_transport)
