# corvane_library(name sources deps...): a static library from the given sources, or an interface
# library carrying only the dependencies while a folder has no sources yet.
function(corvane_library name sources)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()
