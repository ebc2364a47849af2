# Single-thread decoding speed of the H.264 decoder beside ffmpeg's decoder
# (in-process) on x264's and the own encoder's streams at four sizes, made at
# run time.
pkg_check_modules(X264 IMPORTED_TARGET x264)
pkg_check_modules(AVCODEC IMPORTED_TARGET libavcodec libavutil)
if(X264_FOUND AND AVCODEC_FOUND)
  zz_add_bench(h264_dec_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/h264_dec_bench.cpp
               ${CMAKE_CURRENT_LIST_DIR}/H264BenchSupport.cpp DEPS h264 PkgConfig::X264 PkgConfig::AVCODEC)
endif()
