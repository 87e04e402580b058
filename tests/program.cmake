# The command line and the conversion driver's own tests, and the program run end to end in
# batch mode.
find_package(PNG REQUIRED)
find_package(GIF REQUIRED)

add_executable(driver_tests CommandLineTest.cpp DriverTest.cpp)
target_link_libraries(driver_tests PRIVATE pelloria_app pelloria_test_bmp GTest::gtest_main)
pelloria_warnings(driver_tests)
gtest_discover_tests(driver_tests DISCOVERY_TIMEOUT 60)

add_executable(program_tests ProgramTest.cpp)
target_link_libraries(program_tests PRIVATE pelloria_test_bmp PNG::PNG GIF::GIF GTest::gtest_main)
target_compile_definitions(program_tests PRIVATE
    PELLORIA_PROGRAM="$<TARGET_FILE:pelloria>"
    BROKEN_PLUGIN="$<TARGET_FILE:apiamnogetfile>"
    MEDDLER_PLUGIN="$<TARGET_FILE:meddler>")
# Our plug-ins beside the program are loaded by every run (ifheif among them, whose library
# the exit of a plug-in that calls exit() must leave alone).
add_dependencies(program_tests pelloria ifgif ifheif ifjpeg iftiff ifwebp meddler)
pelloria_warnings(program_tests)
gtest_discover_tests(program_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
