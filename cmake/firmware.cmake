# The firmware's sources, in the image's link order (start-up records run in
# that order), and the per-image variant mechanism.
#
# Each image links: its early variant sources, the common firmware, its late
# variant sources. A variant source is compiled once per image with the image's
# definitions; everything else is compiled once and shared.

set(FW_IMAGES 5074 5074_upgrade 5074_factory)
set(FW_IMAGE_DEFS_5074 FW_IMAGE_MAIN=1)
set(FW_IMAGE_DEFS_5074_upgrade FW_IMAGE_UPGRADE=1)
set(FW_IMAGE_DEFS_5074_factory FW_IMAGE_FACTORY=1)

set(FW_SRC ${CMAKE_CURRENT_LIST_DIR}/..)
set(FW_KERNEL ${FW_SRC}/kernel/5074-kernel/src)

# Variant sources whose start-up records come before the common ones: the NAND
# flash device's record is the first board-user initialiser, and the upgrade
# image builds the device without its block and geometry checks.
set(FW_VARIANT_EARLY_SOURCES
  ${FW_KERNEL}/nandflash_iodev.cpp
)
# Common sources, in link order: the drivers' start-up records run in this
# order. A driver may spread over several files that share its stem.
set(FW_KERNEL_LINK_ORDER
  ShutDownController
  at91sam926x_dmx
  at91sam9263_gpio
  canHal
  at91sam9263_can
  at91sam9263_cpu
  fixturekernel_kernel
)
set(FW_COMMON_SOURCES)
foreach(stem ${FW_KERNEL_LINK_ORDER})
  file(GLOB stem_sources CONFIGURE_DEPENDS ${FW_KERNEL}/${stem}.cpp ${FW_KERNEL}/${stem}_*.cpp)
  list(SORT stem_sources)
  list(APPEND FW_COMMON_SOURCES ${stem_sources})
endforeach()
list(APPEND FW_COMMON_SOURCES
  ${FW_SRC}/bsp/at91sam926x_mem.cpp
  ${FW_SRC}/bsp/at91sam9263-5074-mainController.cpp
  ${FW_SRC}/bsp/qn_at91sam926x_interrupt.cpp
  ${FW_SRC}/bsp/qn_at91sam926x_spi.cpp
  ${FW_SRC}/bsp/qn_at91sam926x_lcd.cpp
  ${FW_SRC}/bsp/at91sam926x.cpp
)
file(GLOB bsp_extra CONFIGURE_DEPENDS ${FW_SRC}/bsp/at91sam9263_sw_i2c*.cpp)
list(APPEND FW_COMMON_SOURCES ${bsp_extra})
# Variant sources after the common ones.
set(FW_VARIANT_LATE_SOURCES
  ${FW_KERNEL}/global_table.cpp
)

set(FW_INCLUDE ${FW_SRC}/platform/include)
# -fno-toplevel-reorder: records defined in one file keep their order in its section.
# -fno-sanitize=vptr: the firmware has no RTTI, so a build that asks for the
# vptr check everywhere (a fuzzing fleet's undefined-behaviour build) leaves
# it out here.
set(FW_CXX_OPTIONS -fno-exceptions -fno-rtti -fno-threadsafe-statics $<$<CXX_COMPILER_ID:GNU>:-fno-toplevel-reorder>
                   $<$<AND:$<CXX_COMPILER_ID:Clang>,$<BOOL:${FW_FUZZ_FLEET}>>:-fno-sanitize=vptr>)

function(fw_object_library name)
  add_library(${name} OBJECT ${ARGN})
  target_include_directories(${name} PRIVATE ${FW_INCLUDE})
  target_compile_options(${name} PRIVATE ${FW_CXX_OPTIONS} ${FW_COVERAGE_OPTIONS})
  if(NOT FW_FREESTANDING)
    # Host builds: the firmware's printf goes to the simulated console.
    target_compile_options(${name} PRIVATE -fno-builtin-printf -fno-builtin-puts -fno-builtin-putchar)
    set_target_properties(${name} PROPERTIES
      CXX_COMPILER_LAUNCHER "${FW_SRC}/cmake/fw-object.sh;${CMAKE_OBJCOPY}")
    # A change of the launcher's renaming rebuilds the objects.
    set_source_files_properties(${ARGN} PROPERTIES OBJECT_DEPENDS "${FW_SRC}/cmake/fw-object.sh")
  endif()
endfunction()

# Defines, per image, the interface library fw_<image> whose sources are the
# image's firmware objects in link order.
function(fw_add_images)
  fw_object_library(fw_common ${FW_COMMON_SOURCES})
  foreach(image ${FW_IMAGES})
    add_library(fw_${image} INTERFACE)
    if(FW_VARIANT_EARLY_SOURCES)
      fw_object_library(fw_early_${image} ${FW_VARIANT_EARLY_SOURCES})
      target_compile_definitions(fw_early_${image} PRIVATE ${FW_IMAGE_DEFS_${image}})
      target_sources(fw_${image} INTERFACE $<TARGET_OBJECTS:fw_early_${image}>)
    endif()
    target_sources(fw_${image} INTERFACE $<TARGET_OBJECTS:fw_common>)
    fw_object_library(fw_late_${image} ${FW_VARIANT_LATE_SOURCES})
    target_compile_definitions(fw_late_${image} PRIVATE ${FW_IMAGE_DEFS_${image}})
    target_sources(fw_${image} INTERFACE $<TARGET_OBJECTS:fw_late_${image}>)
  endforeach()
endfunction()
