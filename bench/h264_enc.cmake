# Encode speed and luma PSNR of the H.264 encoder against x264 and libopenh264
# at equal achieved rate (ffmpeg makes and decodes the sequences).
pkg_check_modules(OPENH264 IMPORTED_TARGET openh264)
if(OPENH264_FOUND)
  zz_add_bench(h264_enc_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/h264_enc_bench.cpp DEPS h264 PkgConfig::OPENH264)
  target_compile_definitions(h264_enc_bench PRIVATE ZZ_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
