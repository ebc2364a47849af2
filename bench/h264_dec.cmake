# Single-thread decoding speed of the H.264 decoder on 640x480 and 1280x720
# streams made at run time, beside ffmpeg -threads 1 on the same streams.
zz_add_bench(h264_dec_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/h264_dec_bench.cpp DEPS h264)
