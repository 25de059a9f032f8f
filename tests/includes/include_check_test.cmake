# A wizard page that includes the page kit, a header of its own folder, a
# system header and, in a file one folder down, the result browser: allowed
# the kit and itself, the check fails and names exactly the result-browser
# includes; allowed the result browser too, it passes.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
file(WRITE ${WORK}/wizard/page.cpp
     "#include \"wizard/page.h\"\n#include <QDialog>\n  #  include \"gui/page_look.h\"\n#include \"results/result_page.h\"\n")
file(WRITE ${WORK}/wizard/page.h "#pragma once\n#include \"gui/page_factories.h\"\n")
file(WRITE ${WORK}/wizard/part/pane.h "#pragma once\n#include \"results/file_list.h\" // the list\n")

function(check allowed)
  execute_process(COMMAND ${CMAKE_COMMAND} -DLIBRARY=velm_wizard -DROOT=${WORK} -DFOLDERS=wizard
                          -DALLOWED=${allowed} -P ${CHECK}
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  set(rc ${rc} PARENT_SCOPE)
  string(REGEX REPLACE "[ \n]+" " " err "${err}")
  set(err "${err}" PARENT_SCOPE)
endfunction()

check("gui|wizard")
if(rc EQUAL 0)
  message(FATAL_ERROR "an include of results/ from wizard/ was accepted")
endif()
foreach(expected "wizard/page.cpp: #include \"results/result_page.h\""
                 "wizard/part/pane.h: #include \"results/file_list.h\"")
  string(FIND "${err}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the refusal does not name ${expected}: ${err}")
  endif()
endforeach()
foreach(allowed_include "gui/page_look.h" "gui/page_factories.h" "wizard/page.h" "QDialog")
  string(FIND "${err}" "${allowed_include}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the refusal names the allowed ${allowed_include}: ${err}")
  endif()
endforeach()

check("gui|wizard|results")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "allowed includes were refused: ${err}")
endif()
