# korv_object_library(NAME DIR...): an OBJECT library of every .cpp under the given folders.
# OBJECT libraries keep the self-registering statics that a static archive would drop.
function(korv_object_library name)
    set(srcs)
    foreach(dir IN LISTS ARGN)
        file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp)
        list(APPEND srcs ${found})
    endforeach()
    if(srcs)
        add_library(${name} OBJECT ${srcs})
        target_include_directories(${name} PUBLIC ${KORV_INCLUDE_DIRS})
        target_link_libraries(${name} PUBLIC Threads::Threads OpenSSL::SSL OpenSSL::Crypto)
    else()
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${KORV_INCLUDE_DIRS})
    endif()
endfunction()

# korv_deliverable(NAME DIR MAPFILE OBJLIBS...): one shared library with its own copy of the objects.
function(korv_deliverable name dir mapfile)
    file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
    set(objs)
    foreach(lib IN LISTS ARGN)
        get_target_property(type ${lib} TYPE)
        if(type STREQUAL "OBJECT_LIBRARY")
            list(APPEND objs $<TARGET_OBJECTS:${lib}>)
        endif()
    endforeach()
    add_library(${name} SHARED ${srcs} ${objs})
    # An application that links a deliverable sees only the exported headers.
    target_include_directories(${name} PRIVATE ${KORV_INCLUDE_DIRS}
                               INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
                                         $<BUILD_INTERFACE:${KORV_GENERATED_INCLUDE_DIR}>)
    target_link_libraries(${name} PRIVATE Threads::Threads OpenSSL::SSL OpenSSL::Crypto)
    # nodelete: the connect thread and the other never-destroyed singletons outlive the last
    # facade, so a dlclose must leave the code they run mapped; a later dlopen finds that copy.
    target_link_options(${name} PRIVATE -Wl,-Bsymbolic -Wl,--no-undefined -Wl,-z,nodelete
                        -Wl,--version-script=${mapfile})
    set_target_properties(${name} PROPERTIES LINK_DEPENDS ${mapfile}
                          VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
    # The same names as the installed package's, for a project that adds this tree as its own.
    add_library(korvapi::${name} ALIAS ${name})
endfunction()
