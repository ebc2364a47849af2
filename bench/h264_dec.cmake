# Single-thread decoding speed of the H.264 decoder beside ffmpeg's decoder
# (in-process) on x264's and the own encoder's streams at four sizes, made at
# run time.
if(TARGET zz_h264_bench_support)
  zz_add_bench(h264_dec_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/h264_dec_bench.cpp DEPS zz_h264_bench_support)
endif()
