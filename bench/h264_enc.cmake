# Encode speed and luma PSNR of the H.264 encoder against libopenh264 and x264,
# both called in-process; ffmpeg makes the sequences and its decoder checks
# the streams.
pkg_check_modules(OPENH264 IMPORTED_TARGET openh264)
if(OPENH264_FOUND AND TARGET zz_h264_bench_support)
  zz_add_bench(h264_enc_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/h264_enc_bench.cpp
               DEPS zz_h264_bench_support PkgConfig::OPENH264)
  target_compile_definitions(h264_enc_bench PRIVATE ZZ_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
