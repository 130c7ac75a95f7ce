# The live call pipeline: its own library (vorlang_engine_live), the join to the engine
# (vorlang_engine_live_link) and their tests. The engine's
# CMakeLists includes this file and links vorlang_engine_live.
set(VORLANG_ENGINE_LIVE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(VORLANG_ENGINE_LIVE_SOURCES
  phrase_cutter.cpp input_layout.cpp echo_guard.cpp merging.cpp work_item.cpp line_table.cpp
  task_pool.cpp spoken_memory.cpp voice_test.cpp line_terms.cpp phrase_drops.cpp
  pipeline_control.cpp calls.cpp inputs.cpp watchdog.cpp audio_loop.cpp speech.cpp delivery.cpp
  translate.cpp worker.cpp hear.cpp live_pipeline.cpp)
list(TRANSFORM VORLANG_ENGINE_LIVE_SOURCES PREPEND ${VORLANG_ENGINE_LIVE_DIR}/)
file(GLOB VORLANG_ENGINE_LIVE_HEADERS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${VORLANG_ENGINE_LIVE_DIR}/*.h)
list(REMOVE_ITEM VORLANG_ENGINE_LIVE_HEADERS live/engine_link.h)

vorlang_library(vorlang_engine_live
  SOURCES ${VORLANG_ENGINE_LIVE_SOURCES}
  HEADERS ${VORLANG_ENGINE_LIVE_HEADERS}
  DEPS vorlang_audio vorlang_recognition vorlang_translation vorlang_recordings vorlang_output
       vorlang_config support)

# The join to the engine object: above both, so the pipeline never links the engine.
vorlang_library(vorlang_engine_live_link
  SOURCES ${VORLANG_ENGINE_LIVE_DIR}/engine_link.cpp
  HEADERS live/engine_link.h
  DEPS vorlang_engine vorlang_engine_live)

add_subdirectory(${VORLANG_ENGINE_LIVE_DIR}/testing ${CMAKE_CURRENT_BINARY_DIR}/live_testing)
add_subdirectory(${VORLANG_ENGINE_LIVE_DIR}/tests ${CMAKE_CURRENT_BINARY_DIR}/live_tests)
