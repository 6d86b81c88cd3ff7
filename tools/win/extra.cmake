# The measuring tools of the soak test and the figures script: nbqprobe
# (handles, memory, CPU time and start-up time of another process) and
# nbqmindlg (the one-empty-dialog yardstick for start-up time, linked the
# way nbq.exe is). tools/win/build-extra.sh builds the same two by hand with
# the same flags, for trees where this file is not included.
add_executable(nbqprobe ${CMAKE_CURRENT_LIST_DIR}/nbqprobe.cpp)
target_link_libraries(nbqprobe PRIVATE psapi ntdll)

add_executable(nbqmindlg WIN32 ${CMAKE_CURRENT_LIST_DIR}/nbqmindlg.cpp)
target_compile_options(nbqmindlg PRIVATE -Os)
target_link_options(nbqmindlg PRIVATE -static -s)
