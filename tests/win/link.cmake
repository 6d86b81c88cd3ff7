# Printer link scenarios under Wine: each ctest prepares simulated printers on
# the Linux side (tests/win/link_scenarios.sh), then runs the matching tests
# of link_scenarios.exe. The exe is made here rather than by the *_test.cpp
# rule because it must not run without its scenario.
if(TARGET nbq_link AND TARGET nbq_protocol)
    add_executable(link_scenarios ${CMAKE_CURRENT_LIST_DIR}/link_scenarios.cpp)
    target_link_libraries(link_scenarios PRIVATE
        "$<LINK_GROUP:RESCAN,nbq_link,nbq_protocol,nbq_test_memory>" gtest_main)
    target_compile_definitions(link_scenarios PRIVATE NBQ_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    set(nbq_link_scenarios
        no-printer unsupported-first supported-order long-path no-pipe01 one-printer
        buffered silent exchange)
    foreach(scenario ${nbq_link_scenarios})
        add_test(NAME win.link.${scenario}
                 COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/link_scenarios.sh ${scenario}
                         $<TARGET_FILE:link_scenarios>)
        set_tests_properties(win.link.${scenario} PROPERTIES TIMEOUT 90)
    endforeach()
endif()
