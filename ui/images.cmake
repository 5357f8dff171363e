# The images of the commands, menus and toolbars and the program's icon: the SVG
# pictures compiled in as a Qt resource, with the ImageList that hands them out as
# icons and the functions that draw the program's icon.
#
# wml_images is an OBJECT library, so its object files (the resource among them)
# go straight into whatever links it; imagelist.cpp also registers the resource
# itself, which keeps it alive when it travels on inside a static library.
qt_add_resources(wml_images_rcc "${CMAKE_CURRENT_LIST_DIR}/images.qrc")
add_library(wml_images OBJECT
  "${CMAKE_CURRENT_LIST_DIR}/src/imagelist.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/include/wmlui/imagelist.h"
  "${CMAKE_CURRENT_LIST_DIR}/src/appicon.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/include/wmlui/appicon.h"
  ${wml_images_rcc})
target_include_directories(wml_images PUBLIC "${CMAKE_CURRENT_LIST_DIR}/include")
target_link_libraries(wml_images PUBLIC Qt6::Widgets Qt6::Svg)
wml_target_options(wml_images)
