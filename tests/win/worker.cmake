# The worker against the real dialog, one printer scenario per run.
add_executable(worker_scenarios ${CMAKE_CURRENT_LIST_DIR}/worker_scenarios.cpp
               $<TARGET_OBJECTS:nbq_resources>)
target_link_libraries(worker_scenarios PRIVATE
    "$<LINK_GROUP:RESCAN,nbq_ui,nbq_app,nbq_link,nbq_protocol,nbq_report,nbq_test_memory>"
    gtest_main comctl32 shell32 gdi32 setupapi)
add_test(NAME win.worker_scenarios
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/worker_scenarios.sh $<TARGET_FILE:worker_scenarios>)
