# Makes a delay-import library for one system DLL from the toolchain's own
# import library, so every function the DLL exports can be delay-loaded
# and a call added anywhere in the program never turns it back into a
# static import. Run as a script:
#   cmake -DNM=... -DDLLTOOL=... -DIMPORT_LIB=libuser32.a -DDLL=USER32.dll
#         -DOUT=libnbq_delay_user32.a -P delay_import_lib.cmake
# The exports are the import library's code thunks (_Name@N, _Name); data
# exports have none and cannot be delay-loaded anyway.
execute_process(COMMAND ${NM} ${IMPORT_LIB} OUTPUT_VARIABLE symbols ERROR_QUIET
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} ${IMPORT_LIB} failed")
endif()
string(REGEX MATCHALL "[^\n]* T _[^\n]*" thunks "${symbols}")
if(NOT thunks)
    message(FATAL_ERROR "no exports found in ${IMPORT_LIB}")
endif()
set(def "LIBRARY ${DLL}\nEXPORTS\n")
foreach(line IN LISTS thunks)
    string(REGEX REPLACE ".* T _" "" name "${line}")
    string(APPEND def "${name}\n")
endforeach()
file(WRITE ${OUT}.def "${def}")
execute_process(COMMAND ${DLLTOOL} --input-def ${OUT}.def --dllname ${DLL} --kill-at
                        --output-delaylib ${OUT}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${DLLTOOL} could not make ${OUT}")
endif()
