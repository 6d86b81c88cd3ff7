# The stand-in for the browser and for Notepad that the logo and export tests
# register in their prefix; built next to the test executables, which find
# it beside themselves.
add_executable(logo_recorder ${CMAKE_CURRENT_LIST_DIR}/logo_recorder.cpp)
foreach(user logo_test export_test)
    if(TARGET ${user})
        add_dependencies(${user} logo_recorder)
    endif()
endforeach()

# Sees and closes the Notepad that nbq.exe starts, for the end-to-end export
# test (run from $NBQ_WIN_BUILD/tests/win).
add_executable(export_notepad ${CMAKE_CURRENT_LIST_DIR}/export_notepad.cpp)
