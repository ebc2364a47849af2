# The H.264 encoder on pictures made from the input, its streams decoded back
# and checked against its reconstruction (the layout is in h264_enc.cpp); seeds
# in fuzz/corpus/h264_enc, black-and-white line art and noise among them.
# ffmpeg's decoder reads the streams too where its library is installed.
zz_add_fuzz(h264_enc SOURCES ${CMAKE_CURRENT_LIST_DIR}/h264_enc.cpp DEPS h264)
pkg_check_modules(FUZZ_AVCODEC QUIET IMPORTED_TARGET libavcodec libavutil)
if(FUZZ_AVCODEC_FOUND)
  target_link_libraries(h264_enc PRIVATE PkgConfig::FUZZ_AVCODEC)
  target_compile_definitions(h264_enc PRIVATE ZZ_FUZZ_AVCODEC=1)
endif()
