# Cost per block of each H.264 primitive at each dispatch level.
zz_add_bench(h264_prim_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/h264_prim_bench.cpp DEPS h264)
