# Received video from RTP packets to pictures: H.264 payloads stored, frames
# assembled by the jitter buffer and taken apart and decoded by the H.264
# adapter; seeds in fuzz/corpus/video_receive. Built from the sources it
# needs (the whole engine links a shared library a sanitized build does not).
zz_add_fuzz(video_receive_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_receive.cpp
            ${CMAKE_SOURCE_DIR}/voip/engine/common_video/VideoFrame.cpp
            ${CMAKE_SOURCE_DIR}/voip/engine/video_coding/VideoJitterBuffer.cpp
            ${CMAKE_SOURCE_DIR}/voip/engine/video_coding/H264Decoder.cpp
            ${CMAKE_SOURCE_DIR}/voip/engine/video_coding/H264Encoder.cpp
            DEPS h264 zz_fuzz_rtp_rtcp)
