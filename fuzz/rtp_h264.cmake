# Received video RTP: header, H.264 payload stored and rebuilt, VP8 descriptor,
# and a receiving RTP/RTCP module; seeds in fuzz/corpus/rtp_h264. Built from
# the RTP/RTCP sources alone (zz_fuzz_rtp_rtcp).
if(ZZ_BUILD_FUZZ)
  zz_add_fuzz(rtp_h264_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtp_h264.cpp
              ${CMAKE_SOURCE_DIR}/tools/rtp_h264_send/StoredFrame.cpp DEPS zz_fuzz_rtp_rtcp)
else()
  zz_add_fuzz(rtp_h264_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtp_h264.cpp
              DEPS rtp_h264_stored_frame zz_fuzz_rtp_rtcp)
endif()
