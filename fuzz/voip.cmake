# What a call's peer sends, past the parsers the transport targets cover: the
# call signalling's texts (call_signalling_fuzz), the voice channel's received
# RTP and RTCP through its jitter buffer and decoders (voice_receive_fuzz),
# and the relay port's handling of its server's packets (relay_entry_fuzz).
zz_add_fuzz(relay_entry_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/relay_entry.cpp DEPS voip_transport)
if(ZZ_BUILD_FUZZ)
  # The signalling's and the voice channel's own sources: their libraries link
  # the whole engine, whose audio processing is a shared library a sanitized
  # fuzz program does not link.
  zz_add_fuzz(call_signalling_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/call_signalling.cpp
              ${CMAKE_SOURCE_DIR}/voip/signalling/CallSignalling.cpp DEPS voip_transport)
  file(GLOB zz_fuzz_codec_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/voip/engine/codecs/*.cpp)
  add_library(zz_fuzz_voice STATIC ${zz_fuzz_codec_sources}
              ${CMAKE_SOURCE_DIR}/voip/engine/voice/VoiceChannel.cpp
              ${CMAKE_SOURCE_DIR}/voip/engine/jitter/JitterBuffer.cpp
              ${CMAKE_SOURCE_DIR}/voip/engine/audio_device/Resampler.cpp)
  target_compile_definitions(zz_fuzz_voice PUBLIC ZZ_WITH_G729)
  pkg_check_modules(ZZ_FUZZ_VOICE_LIBS REQUIRED IMPORTED_TARGET speexdsp spandsp speex libbcg729)
  target_link_libraries(zz_fuzz_voice PUBLIC zz_fuzz_rtp_rtcp voip_base PkgConfig::ZZ_FUZZ_VOICE_LIBS)
  zz_add_fuzz(voice_receive_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/voice_receive.cpp DEPS zz_fuzz_voice)
else()
  zz_add_fuzz(call_signalling_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/call_signalling.cpp DEPS voip_signalling)
  zz_add_fuzz(voice_receive_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/voice_receive.cpp DEPS voip_engine)
endif()
