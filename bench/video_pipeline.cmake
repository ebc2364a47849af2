# The video path at 640x480: encode, packetize, depacketize and decode frames
# per second for H.264 and VP8, and the jitter buffer's cost per packet.
zz_add_bench(video_pipeline_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_pipeline_bench.cpp DEPS voip_engine)
