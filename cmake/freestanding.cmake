# The freestanding check: every firmware object compiled for the ARM926 as the
# target image compiles it, combined per image into one relocatable object,
# whose undefined symbols must all be the platform's interfaces or the C
# library routines in tools/freestanding-allowed.txt.

enable_testing()
set(FW_FREESTANDING_OPTIONS -ffreestanding -fno-pie -fno-pic -fno-exceptions -fno-rtti -fno-threadsafe-statics -Os
    -fno-asynchronous-unwind-tables -fno-toplevel-reorder -Wall -Wextra -Werror=return-type)

file(GLOB FW_TARGET_SOURCES CONFIGURE_DEPENDS ${FW_SRC}/platform/target/*.cpp)
set(FW_FREESTANDING_COMMON ${FW_COMMON_SOURCES} ${FW_TARGET_SOURCES})

function(fw_freestanding_library name)
  add_library(${name} OBJECT ${ARGN})
  target_include_directories(${name} PRIVATE ${FW_INCLUDE})
  target_compile_options(${name} PRIVATE ${FW_FREESTANDING_OPTIONS})
  target_compile_definitions(${name} PRIVATE FW_TARGET=1)
endfunction()

fw_freestanding_library(fs_common ${FW_FREESTANDING_COMMON})
find_program(FW_TARGET_LD arm-linux-gnueabi-ld REQUIRED)
find_program(FW_TARGET_NM arm-linux-gnueabi-nm REQUIRED)
find_program(FW_TARGET_SIZE arm-linux-gnueabi-size REQUIRED)

foreach(image ${FW_IMAGES})
  set(objs)
  if(FW_VARIANT_EARLY_SOURCES)
    fw_freestanding_library(fs_early_${image} ${FW_VARIANT_EARLY_SOURCES})
    target_compile_definitions(fs_early_${image} PRIVATE ${FW_IMAGE_DEFS_${image}})
    list(APPEND objs $<TARGET_OBJECTS:fs_early_${image}>)
  endif()
  list(APPEND objs $<TARGET_OBJECTS:fs_common>)
  fw_freestanding_library(fs_late_${image} ${FW_VARIANT_LATE_SOURCES})
  target_compile_definitions(fs_late_${image} PRIVATE ${FW_IMAGE_DEFS_${image}})
  list(APPEND objs $<TARGET_OBJECTS:fs_late_${image}>)

  set(out ${CMAKE_BINARY_DIR}/images/${image}.o)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/images
    COMMAND ${FW_TARGET_LD} -r -o ${out} ${objs}
    DEPENDS ${objs}
    COMMAND_EXPAND_LISTS
    COMMENT "Linking the freestanding ${image} image object")
  add_custom_target(image_${image} ALL DEPENDS ${out})
  add_test(NAME freestanding_${image}
    COMMAND ${FW_SRC}/tools/freestanding-check ${out} ${FW_SRC}/tools/freestanding-allowed.txt
            ${FW_TARGET_NM} ${FW_TARGET_SIZE})
endforeach()

# The check must refuse an object with a heap call or an atomic helper.
fw_freestanding_library(fs_selftest ${FW_SRC}/tools/selftest/forbidden.cpp)
set(selftest ${CMAKE_BINARY_DIR}/images/selftest.o)
add_custom_command(OUTPUT ${selftest}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/images
  COMMAND ${FW_TARGET_LD} -r -o ${selftest} $<TARGET_OBJECTS:fs_selftest>
  DEPENDS $<TARGET_OBJECTS:fs_selftest> COMMAND_EXPAND_LISTS)
add_custom_target(selftest_object ALL DEPENDS ${selftest})
add_test(NAME freestanding_check_refuses_heap_and_atomics
  COMMAND ${FW_SRC}/tools/freestanding-check ${selftest} ${FW_SRC}/tools/freestanding-allowed.txt
          ${FW_TARGET_NM} ${FW_TARGET_SIZE})
set_tests_properties(freestanding_check_refuses_heap_and_atomics PROPERTIES WILL_FAIL TRUE)
