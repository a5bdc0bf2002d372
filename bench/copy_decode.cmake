# The copies of photos from a whole or a narrowed decode, for bench/bench.sh (built only when asked).
add_executable(zenfo-copy-decode EXCLUDE_FROM_ALL ${CMAKE_CURRENT_SOURCE_DIR}/copy_decode.cpp)
target_link_libraries(zenfo-copy-decode PRIVATE album)
