# Received video from RTP packets to pictures: H.264 payloads stored, frames
# assembled by the jitter buffer and taken apart and decoded by the H.264
# adapter; seeds in fuzz/corpus/video_receive. Built from the sources it
# needs (zz_fuzz_video_coding).
zz_add_fuzz(video_receive_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_receive.cpp
            DEPS zz_fuzz_video_coding)
