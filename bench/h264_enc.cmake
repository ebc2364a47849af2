# Encode speed and luma PSNR of the H.264 encoder against libopenh264 and x264,
# both called in-process; ffmpeg makes the sequences and its decoder checks
# the streams.
pkg_check_modules(OPENH264 IMPORTED_TARGET openh264)
pkg_check_modules(X264 IMPORTED_TARGET x264)
pkg_check_modules(AVCODEC IMPORTED_TARGET libavcodec libavutil)
if(OPENH264_FOUND AND X264_FOUND AND AVCODEC_FOUND)
  zz_add_bench(h264_enc_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/h264_enc_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/H264BenchSupport.cpp
               DEPS h264 PkgConfig::OPENH264 PkgConfig::X264 PkgConfig::AVCODEC)
  target_compile_definitions(h264_enc_bench PRIVATE ZZ_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
