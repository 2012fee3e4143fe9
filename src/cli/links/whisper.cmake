target_link_libraries(ambrel-cli PRIVATE ambrel_whisper)
