# The H.264 encoder on pictures made from the input, its streams decoded back
# and checked against its reconstruction (the layout is in h264_enc.cpp); seeds
# in fuzz/corpus/h264_enc, black-and-white line art among them.
zz_add_fuzz(h264_enc SOURCES ${CMAKE_CURRENT_LIST_DIR}/h264_enc.cpp DEPS h264)
