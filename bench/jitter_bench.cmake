# Jitter buffer: put and get per 10 ms frame over a fixed network trace.
zz_add_bench(jitter_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/jitter_bench.cpp DEPS voip_engine)
