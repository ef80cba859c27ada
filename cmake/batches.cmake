# Compiling a library's sources in batches: each batch is one compiler run
# over a generated file that includes several sources, so the headers and
# the templates the sources share are parsed, instantiated and optimised once
# per batch instead of once per source. This takes about a third off a first
# build; a change to one source recompiles its batch. DRELVO_BATCH=OFF
# compiles every source on its own (then each must compile on its own
# includes).
#
#   drelvo_batch_sources(target SIZE n [ALONE source...])
#
# Batches hold up to `n` sources, taken in path order so that a batch shares
# the most headers; ALONE sources are compiled on their own: those heavy
# enough to keep a core busy, and those whose coroutines keep a type of
# their own (of their unnamed namespace, or a lambda) across a suspension.
# GCC's -Wsubobject-linkage takes a source included into a batch for a
# header that other units include too, and reports such a coroutine's frame
# as a type that would differ between them; compiled as the main file, the
# source is known to be the only one. The batch files include the sources
# by paths relative to themselves, so compiler caches serve every checkout
# alike. Nothing a source declares at file scope may change how a later
# source of its batch reads (no using-directive, no macro left defined).
option(DRELVO_BATCH "Compile each library's sources in batches" ON)

function(drelvo_batch_sources target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "SIZE" "ALONE")
  if(NOT DRELVO_BATCH)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(alone)
  foreach(source IN LISTS arg_ALONE)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE source)
    list(APPEND alone ${source})
  endforeach()
  set(batched)
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE path)
    if(path MATCHES "\\.cpp$" AND NOT path IN_LIST alone AND EXISTS ${path})
      list(APPEND batched ${path})
    endif()
  endforeach()
  list(SORT batched)
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/batches)
  set(index 0)
  set(count 0)
  set(content "")
  set(outputs)
  list(LENGTH batched total)
  foreach(path IN LISTS batched)
    file(RELATIVE_PATH relative ${folder} ${path})
    string(APPEND content "#include \"${relative}\"\n")
    math(EXPR count "${count} + 1")
    math(EXPR total "${total} - 1")
    if(count EQUAL arg_SIZE OR total EQUAL 0)
      set(batch ${folder}/${target}_${index}.cpp)
      file(CONFIGURE OUTPUT ${batch} CONTENT "${content}" @ONLY)
      list(APPEND outputs ${batch})
      math(EXPR index "${index} + 1")
      set(count 0)
      set(content "")
    endif()
  endforeach()
  set_source_files_properties(${batched} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
  target_sources(${target} PRIVATE ${outputs})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC caps the growth from inlining in a unit larger than
    # large-unit-insns (10,000 by default); a batch of n sources may be n
    # times that before the cap applies, so that its code is inlined as its
    # sources' would be on their own.
    math(EXPR large_unit "${arg_SIZE} * 10000")
    target_compile_options(${target} PRIVATE --param=large-unit-insns=${large_unit})
  endif()
endfunction()
