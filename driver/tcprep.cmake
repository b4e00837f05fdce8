# The preprocessor driver: everything but main is in the driver library.
target_link_libraries(driver PUBLIC support)
add_executable(tcprep tcprep_main.cpp)
target_link_libraries(tcprep PRIVATE driver support)
