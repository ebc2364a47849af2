# The H.264 decoder on arbitrary bytes; seeds in fuzz/corpus/h264_dec.
zz_add_fuzz(h264_dec SOURCES ${CMAKE_CURRENT_LIST_DIR}/h264_dec.cpp DEPS h264)
